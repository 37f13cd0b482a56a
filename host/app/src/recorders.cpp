// The app layer's view of what plug-ins showed the user, and the input state it sets for them.
#include <mutex>

#include "host_internal.h"
#include "kwhost/app/host.h"

using kwhost::internal::GetRecorders;
using kwhost::internal::Recorders;

namespace kwhost {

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

void ClearRecorders() {
  Recorders& r = GetRecorders();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.console.clear();
  r.status.clear();
  r.bar = 0;
  r.dialogs.clear();
}

void SetConsoleListener(std::function<void(const String&)> listener) {
  Recorders& r = GetRecorders();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.listener = std::move(listener);
}

void SetQualifier(LONG qualifierBits) {
  internal::Input().qualifier = qualifierBits;
}
void SetEscapePressed(Bool pressed) {
  internal::Input().escapePressed = pressed;
}

}  // namespace kwhost
