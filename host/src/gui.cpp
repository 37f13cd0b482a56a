// What plug-ins show the user (console, status bar, dialogs), recorded for the program and
// tests; the input state; the break test of host threads.
#include "kwhost/gui.h"

#include <algorithm>

#include "host_internal.h"
#include "kwhost/ids.h"

using kwhost::internal::GetRecorders;
using kwhost::internal::Recorders;

void GePrint(const String& line) {
  Recorders& r = GetRecorders();
  std::function<void(const String&)> listener;
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    r.console.push_back(line);
    listener = r.listener;
  }
  // Outside the lock, so a listener may itself ask for the recorded lines.
  if (listener) listener(line);
}

namespace {

/// Sets the recorded status and tells the status listener, outside the lock so that a
/// listener may read the recorders.
template <class Change>
void ChangeStatus(Change&& change) {
  Recorders& r = GetRecorders();
  std::function<void(const String&, LONG)> listener;
  String text;
  LONG bar = 0;
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    change(r);
    listener = r.statusListener;
    text = r.status;
    bar = r.bar;
  }
  if (listener) listener(text, bar);
}

}  // namespace

void StatusSetText(const String& text) {
  ChangeStatus([&](Recorders& r) { r.status = text; });
}

void StatusSetBar(LONG percent) {
  ChangeStatus([&](Recorders& r) { r.bar = std::clamp<LONG>(percent, 0, 100); });
}

void StatusClear() {
  ChangeStatus([](Recorders& r) {
    r.status.clear();
    r.bar = 0;
  });
}

void MessageDialog(const String& text) {
  Recorders& r = GetRecorders();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.dialogs.push_back(text);
}

Bool DrawViews(LONG flags) {
  Recorders& r = GetRecorders();
  std::lock_guard<std::mutex> lock(r.mutex);
  ++r.redraws;
  return true;
}

Bool GetInputState(LONG device, LONG channel, BaseContainer& result) {
  const kwhost::internal::InputState& input = kwhost::internal::Input();
  result.SetLong(BFM_INPUT_QUALIFIER, input.qualifier.load());
  result.SetLong(BFM_INPUT_CHANNEL, channel);
  // Escape is the only key this host knows to be down; every other key reads as up.
  const LLONG escapeAt = input.escapeAtPass.load();
  const bool escape =
      input.escapePressed.load() || (escapeAt >= 0 && input.passes.load() >= escapeAt);
  const bool down = device == BFM_INPUT_KEYBOARD && channel == KEY_ESC && escape;
  result.SetLong(BFM_INPUT_VALUE, down ? 1 : 0);
  return true;
}

Bool BaseThread::TestBreak() {
  ++polls_;
  return breakAfter_ >= 0 && polls_ > breakAfter_;
}

namespace kwhost::internal {

Recorders& GetRecorders() {
  static Recorders* recorders = new Recorders;
  return *recorders;
}

InputState& Input() {
  static InputState input;
  return input;
}

}  // namespace kwhost::internal
