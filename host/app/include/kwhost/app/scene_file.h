// Scene files: a whole document written into a HyperFile stream and read back as a new
// document. The layout is documented in docs/host.md ("Scene files"). The modules never see
// this: they take part only through their own `Read` and `Write`.
#pragma once

#include "kwhost/c4d.h"

namespace kwhost {

/// The ident in the header of a scene file's stream ("KWSC").
constexpr LONG kSceneFileIdent = 0x4b575343;
/// The layout version this host writes, and the newest it reads.
constexpr LONG kSceneFileVersion = 1;
/// The deepest object tree a scene file holds (top-level objects are at depth 1). Deeper
/// trees are refused when writing and when reading, so that no damaged file can make the
/// host's walks through the tree run out of stack.
constexpr LONG kSceneTreeDepthLimit = 1000;

/// Why a scene file could not be written or read.
struct SceneFileError {
  /// One line without the file's name: where the fault is (a byte offset from the start of
  /// the file, an object) and what it is, e.g. "byte 412: object 3 'Twirl': ...".
  String message;
  /// True when the host ran out of memory; otherwise the file (or the disk) is at fault.
  Bool outOfMemory = false;
};

/// Writes `doc` into `hf`, a stream opened for writing (any ident): the document's settings,
/// every object in tree order with its tags, and each plug-in node's own `Write` data with the
/// plug-in's registered disk level. Caches are not written; they are rebuilt by evaluation.
/// False, with `*error` set, when a plug-in's `Write` fails, the tree is deeper than
/// `kSceneTreeDepthLimit`, a polygon names a point the object does not have, or the stream
/// fails (out of memory, disk full).
Bool WriteScene(BaseDocument* doc, HyperFile* hf, SceneFileError* error);

/// Reads a document from `hf`, a stream opened for reading and positioned after its header,
/// into a new document that the caller frees with `BaseDocument::Free`. Each plug-in node is
/// made through its registered allocator and `Init`; stored values then replace the defaults
/// (values the file does not hold keep them), and the plug-in's `Read` gets its own data with
/// the disk level that was stored. Null, with `*error` set and nothing left allocated, for any
/// damage, a type no plug-in is registered under, a plug-in block its `Read` refuses, leaves
/// unread or reads past, and when memory runs out. Every count in the file is checked against
/// the bytes that remain before anything is allocated for it, so a damaged file never makes
/// the reader allocate more than a small multiple of the file's size, nor loop longer than the
/// file is long.
BaseDocument* ReadScene(HyperFile* hf, SceneFileError* error);

/// Writes `doc` as the scene file at `path` (ident `kSceneFileIdent`). The bytes go to a
/// temporary file beside it, moved into place only when everything was written.
Bool WriteSceneFile(BaseDocument* doc, const String& path, SceneFileError* error);

/// Reads the scene file at `path` (see `ReadScene`); null with `*error` set on failure,
/// among others when the file is not a scene file or was written by a newer layout version.
BaseDocument* ReadSceneFile(const String& path, SceneFileError* error);

/// Reads a scene file's `size` bytes at `data` (see `ReadSceneFile`).
BaseDocument* ReadSceneBytes(const void* data, LLONG size, SceneFileError* error);

/// Whether `size` bytes at `data` begin like a scene file: the stream's magic and the scene
/// file's ident (the version is not looked at, so a newer file is still recognised).
Bool IsSceneFileHeader(const void* data, LLONG size);

}  // namespace kwhost
