// The anchor tag: a passive carrier of one link that survives copies and never dangles.
#include "tags/nullpin.h"
#include "kwtest_plugins.h"

namespace {

// PluginTest clears the registry and registers every module before HostTest creates `doc`, so
// ID_NULLPIN can be allocated here.
class NullpinTest : public kwtest::PluginTest {};

TEST_F(NullpinTest, InitWritesNoParameter) {
  BaseTag* tag = BaseTag::Alloc(ID_NULLPIN);
  ASSERT_NE(tag, nullptr);
  // A fresh tag's container is empty, so initialisation stores no default link.
  EXPECT_TRUE(tag->GetDataInstance()->Entries().empty());
  EXPECT_EQ(tag->GetDataInstance()->GetLink(NULLPIN_LINK, nullptr), nullptr);
  BaseTag::Free(tag);
}

TEST_F(NullpinTest, LinkSurvivesACloneAndResolvesToNullOnceTheTargetIsFreed) {
  BaseObject* target = BaseObject::Alloc(Onull);
  BaseObject* carrier = BaseObject::Alloc(Onull);
  ASSERT_NE(target, nullptr);
  ASSERT_NE(carrier, nullptr);
  doc->InsertObject(target, nullptr, nullptr);
  doc->InsertObject(carrier, nullptr, nullptr);
  BaseTag* tag = carrier->MakeTag(ID_NULLPIN);
  ASSERT_NE(tag, nullptr);
  tag->GetDataInstance()->SetLink(NULLPIN_LINK, target);

  // Cloning the carrier must copy its tag, plugin data and stored link into a distinct tag.
  BaseObject* copy = carrier->GetClone();
  ASSERT_NE(copy, nullptr);
  doc->InsertObject(copy, nullptr, nullptr);
  BaseTag* copiedTag = copy->GetTag(ID_NULLPIN);
  ASSERT_NE(copiedTag, nullptr);
  EXPECT_NE(copiedTag, tag);
  EXPECT_NE(copiedTag->GetNodeData(), nullptr);
  EXPECT_EQ(copiedTag->GetDataInstance()->GetLink(NULLPIN_LINK, doc), target);

  // Once the target is freed, the link in both the original and the cloned tag resolves to null.
  BaseObject::Free(target);
  EXPECT_EQ(tag->GetDataInstance()->GetLink(NULLPIN_LINK, doc), nullptr);
  EXPECT_EQ(copiedTag->GetDataInstance()->GetLink(NULLPIN_LINK, doc), nullptr);
}

TEST_F(NullpinTest, LinkOutsideTheAskedDocumentResolvesToNull) {
  BaseDocument* other = BaseDocument::Alloc();
  BaseObject* elsewhere = BaseObject::Alloc(Onull);
  other->InsertObject(elsewhere, nullptr, nullptr);
  BaseTag* tag = BaseTag::Alloc(ID_NULLPIN);
  tag->GetDataInstance()->SetLink(NULLPIN_LINK, elsewhere);
  // Lookup is scoped to the document passed in: the same link misses in `doc` but finds the object
  // in `other`.
  EXPECT_EQ(tag->GetDataInstance()->GetLink(NULLPIN_LINK, doc), nullptr);
  EXPECT_EQ(tag->GetDataInstance()->GetLink(NULLPIN_LINK, other), elsewhere);
  BaseTag::Free(tag);
  BaseDocument::Free(other);
}

TEST_F(NullpinTest, AllocationFailureCreatesNoTag) {
  // HostTest resets this allocation failure after the test, so later tests are unaffected.
  kwhost::memory::FailAllocation(1);
  EXPECT_EQ(BaseTag::Alloc(ID_NULLPIN), nullptr);
}

}  // namespace
