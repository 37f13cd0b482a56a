// The app layer's view of what plug-ins showed the user, and the input state it sets for them.
#include <mutex>

#include "host_internal.h"
#include "kwhost/app/host.h"

using kwhost::internal::GetRecorders;
using kwhost::internal::Recorders;

namespace kwhost {

// Returns the recorder's own list rather than a copy, so the caller sees lines added later, and
// the list is emptied by `ClearRecorders`.
const std::vector<String>& ConsoleLines() {
  return GetRecorders().console;
}
const String& StatusText() {
  return GetRecorders().status;
}
LONG StatusBar() {
  return GetRecorders().bar;
}
const std::vector<String>& Dialogs() {
  return GetRecorders().dialogs;
}
LLONG RedrawCount() {
  return GetRecorders().redraws;
}

// Resets every recorded value under the recorders' mutex; the console and status listeners stay
// installed.
void ClearRecorders() {
  Recorders& r = GetRecorders();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.console.clear();
  r.status.clear();
  r.bar = 0;
  r.dialogs.clear();
  r.redraws = 0;
}

void SetConsoleListener(std::function<void(const String&)> listener) {
  Recorders& r = GetRecorders();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.listener = std::move(listener);
}

void SetStatusListener(std::function<void(const String&, LONG)> listener) {
  Recorders& r = GetRecorders();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.statusListener = std::move(listener);
}

void SetQualifier(LONG qualifierBits) {
  internal::Input().qualifier = qualifierBits;
}
void SetEscapePressed(Bool pressed) {
  internal::Input().escapePressed = pressed;
  // Releasing Escape also cancels a pending `PressEscapeAfterPasses`.
  if (!pressed) internal::Input().escapeAtPass = -1;
}
void PressEscapeAfterPasses(LONG passes) {
  internal::InputState& input = internal::Input();
  // The stored value is an absolute pass number: with the pass counter at 10 and `passes` 3,
  // Escape counts as pressed from pass 13 on; any negative `passes` cancels with -1.
  input.escapeAtPass = passes < 0 ? -1 : input.passes.load() + passes;
}

}  // namespace kwhost
