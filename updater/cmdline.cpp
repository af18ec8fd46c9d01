// The updater's state block and its command line.
#include "os/kernel/text.h"
#include "updater/updater.h"

// Holds the state shared by the updater's window and worker, and fills part of it from the command
// line. The reset must come before the parsing, or it would wipe the parsed options.
UpdaterState g_upd;

void qxUpdStateReset() {
  g_upd.instance = nullptr;
  g_upd.window = g_upd.button = g_upd.progress = g_upd.status = nullptr;
  g_upd.status_text[0] = g_upd.url[0] = g_upd.ini[0] = g_upd.ini_path[0] = 0;
  g_upd.package_file[0] = g_upd.package_path[0] = 0;
  g_upd.package_size = 0;
  g_upd.package_max_bytes = os::kInstallMaxBytes;
  os::WStrCopy(g_upd.close_class, QX_UPD_TEXT, QX_UPD_PHONE_CLASS);
  g_upd.automatic = 0;
  g_upd.busy = 0;
  g_upd.done = 0;
  g_upd.status_font = nullptr;
  g_upd.session = nullptr;
  g_upd.chunk = 0;
  g_upd.thread = g_upd.event = nullptr;
  g_upd.install_timeout_ms = 10 * 60 * 1000;
}

void qxUpdParseCommandLine(const char16_t* line) {
  if (line == nullptr) return;
  for (size_t i = 0; line[i] != 0; ++i) {
    if (line[i] != u'-' && line[i] != u'/') continue;
    const char16_t option = line[i + 1];
    if (option == 0) break;
    ++i;
    if (option == u'a' || option == u'A') {
      g_upd.automatic = 1;
    } else if (option == u'c' || option == u'C') {
      // One separating character, then the class up to the next blank or the end.
      if (line[i + 1] == 0) break;
      // For "-c Foo -a", i is 1 at the "c", so the class runs from 3 to 6, giving "Foo".
      size_t start = i + 2;
      size_t end = start;
      while (line[end] != 0 && line[end] != u' ') ++end;
      if (end > start) {
        os::WStrCopy(g_upd.close_class, QX_UPD_TEXT, std::u16string_view(line + start, end - start));
      }
      // Steps back one because the loop adds one: scanning resumes at the blank after the class.
      // An empty class keeps the default.
      i = end == start ? start - 1 : end - 1;
      if (line[end] == 0) break;
    }
  }
}
