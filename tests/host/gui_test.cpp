// The recorders of console, status bar and dialogs; the input state; the break test.
#include <gtest/gtest.h>

#include "kwtest.h"

namespace {

class GuiTest : public kwtest::HostTest {
 protected:
  // Both listeners are lambdas that capture a test-local vector by reference, so they are cleared
  // here before the fixture is torn down; otherwise later console or status calls would push into
  // a destroyed vector.
  void TearDown() override {
    kwhost::SetConsoleListener(nullptr);
    kwhost::SetStatusListener(nullptr);
    HostTest::TearDown();
  }
};

TEST_F(GuiTest, RecordsConsoleStatusAndDialogs) {
  std::vector<String> heard;
  kwhost::SetConsoleListener([&](const String& line) { heard.push_back(line); });
  // A line holding only a space is recorded like any other. Lines keep their order, and the
  // listener hears the same sequence the recorder stores.
  GePrint(" ");
  GePrint("Quillform v1.37");
  EXPECT_EQ(kwhost::ConsoleLines(), (std::vector<String>{" ", "Quillform v1.37"}));
  EXPECT_EQ(heard, kwhost::ConsoleLines());

  StatusSetText("Caching");
  StatusSetBar(40);
  EXPECT_EQ(kwhost::StatusText(), "Caching");
  EXPECT_EQ(kwhost::StatusBar(), 40);
  // StatusSetBar clamps to the range 0 to 100: 250 is stored as 100, and -5 as 0.
  StatusSetBar(250);
  EXPECT_EQ(kwhost::StatusBar(), 100);
  StatusSetBar(-5);
  EXPECT_EQ(kwhost::StatusBar(), 0);
  StatusSetBar(70);
  // StatusClear resets the text and the bar together, so the bar of 70 set just before it reads
  // back as 0.
  StatusClear();
  EXPECT_EQ(kwhost::StatusText(), "");
  EXPECT_EQ(kwhost::StatusBar(), 0);

  MessageDialog("No object selected");
  EXPECT_EQ(kwhost::Dialogs(), (std::vector<String>{"No object selected"}));
  // ClearRecorders empties the console log and the dialog log.
  kwhost::ClearRecorders();
  EXPECT_TRUE(kwhost::ConsoleLines().empty());
  EXPECT_TRUE(kwhost::Dialogs().empty());
}

TEST_F(GuiTest, InputStateReportsShiftAndEscape) {
  BaseContainer state;
  // With no qualifier and no Escape set, the state reports qualifier 0 and an up key.
  ASSERT_TRUE(GetInputState(BFM_INPUT_KEYBOARD, KEY_ESC, state));
  EXPECT_EQ(state.GetLong(BFM_INPUT_QUALIFIER), 0);
  EXPECT_FALSE(state.GetBool(BFM_INPUT_VALUE));

  kwhost::SetQualifier(QUALIFIER_SHIFT);
  kwhost::SetEscapePressed(true);
  ASSERT_TRUE(GetInputState(BFM_INPUT_KEYBOARD, KEY_ESC, state));
  // The qualifier is checked through a mask here; the check on 'A' below shows it equals
  // QUALIFIER_SHIFT exactly.
  EXPECT_EQ(state.GetLong(BFM_INPUT_QUALIFIER) & QUALIFIER_SHIFT, QUALIFIER_SHIFT);
  EXPECT_TRUE(state.GetBool(BFM_INPUT_VALUE));
  EXPECT_EQ(state.GetLong(BFM_INPUT_VALUE), 1);

  // Another key is up even while Escape is down.
  ASSERT_TRUE(GetInputState(BFM_INPUT_KEYBOARD, 'A', state));
  EXPECT_FALSE(state.GetBool(BFM_INPUT_VALUE));
  // The qualifier is reported for any key, not only for Escape.
  EXPECT_EQ(state.GetLong(BFM_INPUT_QUALIFIER), QUALIFIER_SHIFT);
}

TEST_F(GuiTest, StatusChangesReachTheListenerAndRedrawsAreCounted) {
  std::vector<std::pair<String, LONG>> heard;
  // Each change delivers the whole status, text and bar. Setting the bar to 30 with no text yields
  // ("", 30), setting the text keeps the bar at 30, and clearing yields ("", 0).
  kwhost::SetStatusListener([&](const String& text, LONG bar) { heard.emplace_back(text, bar); });
  StatusSetBar(30);
  StatusSetText("Caching");
  StatusClear();
  EXPECT_EQ(heard, (std::vector<std::pair<String, LONG>>{{"", 30}, {"Caching", 30}, {"", 0}}));
  // Each DrawViews call returns true and adds one to RedrawCount, so two calls give 2 until
  // ClearRecorders resets it.
  EXPECT_TRUE(DrawViews(DRAWFLAGS_FORCEREDRAW));
  EXPECT_TRUE(DrawViews(DRAWFLAGS_FORCEREDRAW));
  EXPECT_EQ(kwhost::RedrawCount(), 2);
  kwhost::ClearRecorders();
  EXPECT_EQ(kwhost::RedrawCount(), 0);
}

TEST_F(GuiTest, EscapeCanBePressedAfterSomePasses) {
  const auto escapeDown = [] {
    BaseContainer state;
    GetInputState(BFM_INPUT_KEYBOARD, KEY_ESC, state);
    return state.GetLong(BFM_INPUT_VALUE) != 0;
  };
  // Two passes must run before Escape reads as down. It then stays down until
  // SetEscapePressed(false). An argument of 0 presses it at once, and -1 cancels any pending
  // press.
  kwhost::PressEscapeAfterPasses(2);
  EXPECT_FALSE(escapeDown());
  ASSERT_TRUE(doc->ExecutePasses(nullptr, true, true, true, 0));
  EXPECT_FALSE(escapeDown());
  ASSERT_TRUE(doc->ExecutePasses(nullptr, true, true, true, 0));
  EXPECT_TRUE(escapeDown());
  EXPECT_TRUE(escapeDown()) << "and stays down";
  kwhost::SetEscapePressed(false);
  EXPECT_FALSE(escapeDown()) << "letting go cancels it";
  kwhost::PressEscapeAfterPasses(0);
  EXPECT_TRUE(escapeDown());
  kwhost::PressEscapeAfterPasses(-1);
  EXPECT_FALSE(escapeDown());
}

// This is a plain test with no fixture. By default TestBreak never reports a break. After
// RequestBreakAfter(2), two polls return false and the third and later ones return true. PollCount
// gives 4, not 104, so the request restarts the count.
TEST(BaseThread, BreaksAfterTheRequestedNumberOfPolls) {
  BaseThread thread;
  for (int i = 0; i < 100; ++i) EXPECT_FALSE(thread.TestBreak());  // never, by default
  thread.RequestBreakAfter(2);
  EXPECT_FALSE(thread.TestBreak());
  EXPECT_FALSE(thread.TestBreak());
  EXPECT_TRUE(thread.TestBreak());
  EXPECT_TRUE(thread.TestBreak());  // and stays broken
  EXPECT_EQ(thread.PollCount(), 4);
  // A request of 0 breaks at the very next poll, and -1 turns breaking off again.
  thread.RequestBreakAfter(0);
  EXPECT_TRUE(thread.TestBreak());
  thread.RequestBreakAfter(-1);
  EXPECT_FALSE(thread.TestBreak());
}

}  // namespace
