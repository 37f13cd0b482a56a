/*
 * Reads input files whole and stages output files under hidden temporary names beside their
 * targets, renaming them into place only when Commit runs. Write, WriteWith and Reserve all go
 * through Stage, which records each target with its temporary name in staged_, and the destructor
 * removes every temporary still recorded. Progress and StatusLine each draw one throttled line on
 * standard error, which they erase with a carriage return and a clear-to-end-of-line sequence.
 * FormatTable lays out rows for the text listings.
 */
#include "output.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <ostream>

#include "cli_error.h"
#include "kwhost/app/host.h"

namespace kwcli {

std::FILE* OpenInputFile(const String& path, const String& shown) {
  std::error_code ec;
  // This check runs before fopen so that a folder gets its own message. The error_code form keeps
  // is_directory from throwing on a missing path, which is left to fopen's message.
  if (std::filesystem::is_directory(path, ec)) {
    throw CliError(kExitInput, shown + ": cannot read: it is a folder");
  }
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) throw CliError(kExitInput, shown + ": cannot read: " + std::strerror(errno));
  return file;
}

String ReadTextFile(const String& path, const String& shown) {
  std::FILE* file = OpenInputFile(path, shown);
  String text;
  char buffer[1 << 16];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
  const bool failed = std::ferror(file) != 0;
  // errno is saved here because fclose may change it.
  const int error = errno;
  std::fclose(file);
  if (failed) throw CliError(kExitInput, shown + ": cannot read: " + std::strerror(error));
  return text;
}

OutputFiles::~OutputFiles() {
  // Commit empties staged_, so after a successful commit nothing is removed here.
  for (const Staged& s : staged_) std::remove(s.temporary.c_str());
}

String OutputFiles::Stage(const String& path) {
  const std::filesystem::path target(path);
  // A path ending in a separator, such as "out/", has an empty file name.
  if (target.filename().empty()) throw CliError(kExitOutput, path + ": not a file name");
  // A hidden name in the same folder, so the final rename cannot cross file systems.
  const String temporary =
      (target.parent_path() / ("." + target.filename().string() + ".kwhost-" +
                               std::to_string(::getpid()) + "-" + std::to_string(staged_.size())))
          .string();
  // For "out/a.obj", as the first file staged by process 4242, the temporary is
  // "out/.a.obj.kwhost-4242-0". The process ID keeps concurrent runs apart, and the running count
  // keeps one run's files apart.
  staged_.push_back({path, temporary});
  return temporary;
}

void OutputFiles::Write(const String& path, const String& contents) {
  const String temporary = Stage(path);
  std::FILE* file = std::fopen(temporary.c_str(), "wb");
  if (!file) throw CliError(kExitOutput, path + ": cannot write: " + std::strerror(errno));
  const bool written = std::fwrite(contents.data(), 1, contents.size(), file) == contents.size();
  const int error = errno;
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed) {
    // If fwrite fell short, the errno saved after it is reported. Otherwise the failure came from
    // fclose, whose errno is still current.
    throw CliError(kExitOutput, path + ": cannot write: " + std::strerror(written ? errno : error));
  }
}

void OutputFiles::WriteWith(const String& path,
                            const std::function<void(const String& temporary)>& writer) {
  writer(Stage(path));
}

void OutputFiles::Commit() {
  for (const Staged& s : staged_) {
    // A failed rename stops the loop with the remaining entries still in staged_, so the
    // destructor removes their temporaries.
    if (std::rename(s.temporary.c_str(), s.target.c_str()) != 0) {
      throw CliError(kExitOutput, s.target + ": cannot write: " + std::strerror(errno));
    }
  }
  staged_.clear();
}

std::vector<String> OutputFiles::Targets() const {
  std::vector<String> targets;
  for (const Staged& s : staged_) targets.push_back(s.target);
  return targets;
}

static long long NowMs() {
  // A steady clock keeps the 200 ms throttle unaffected by changes to the wall clock.
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

Progress::Progress(std::ostream& err, bool enabled, String label, long long total)
    : err_(err), enabled_(enabled), label_(std::move(label)), total_(total) {}

Progress::~Progress() {
  if (drawn_) err_ << "\r\033[K" << std::flush;
}

void Progress::Update(long long done) {
  if (!enabled_) return;
  // The first call always draws, since lastDrawMs_ starts at -1. A done that reaches total_ draws
  // regardless of time, so the final count is always shown.
  const long long now = NowMs();
  // A terminal redrawn on every step would slow the work it reports.
  if (lastDrawMs_ >= 0 && now - lastDrawMs_ < 200 && done < total_) return;
  lastDrawMs_ = now;
  drawn_ = true;
  err_ << "\r\033[K" << label_ << ": " << done << "/" << total_ << std::flush;
}

StatusLine::StatusLine(std::ostream& err, bool enabled) : err_(err) {
  // The listener captures this, so the destructor clears it before the object is gone.
  if (enabled) kwhost::SetStatusListener([this](const String& text, LONG) { Show(text); });
}

StatusLine::~StatusLine() {
  kwhost::SetStatusListener(nullptr);
  if (drawn_) err_ << "\r\033[K" << std::flush;
}

void StatusLine::Show(const String& text) {
  // An empty status erases the line and resets drawn_, so the next text draws at once without
  // waiting out the 200 ms.
  if (text.empty()) {
    if (drawn_) err_ << "\r\033[K" << std::flush;
    drawn_ = false;
    return;
  }
  const long long now = NowMs();
  if (drawn_ && now - lastDrawMs_ < 200) return;
  lastDrawMs_ = now;
  drawn_ = true;
  err_ << "\r\033[K" << text << std::flush;
}

String FormatTable(const std::vector<std::vector<String>>& rows) {
  std::vector<size_t> widths;
  for (const auto& row : rows) {
    // Rows may differ in length, so widths grows to the longest row. Example: rows {"ID","NAME"}
    // and {"7","X"} give widths 2 and 4, and the lines "  ID  NAME" and "  7   X".
    widths.resize(std::max(widths.size(), row.size()), 0);
    for (size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], row[c].size());
  }
  String text;
  for (const auto& row : rows) {
    for (size_t c = 0; c < row.size(); ++c) {
      text += "  " + row[c];
      if (c + 1 < row.size()) text += String(widths[c] - row[c].size(), ' ');
    }
    text += "\n";
  }
  return text;
}

bool StderrIsTerminal() {
  return ::isatty(STDERR_FILENO) == 1;
}

}  // namespace kwcli
