// Where the handheld's files live on this machine.
//
// The device root ($DUVRA_ROOT, default $XDG_DATA_HOME/duvra, else ~/.local/share/duvra)
// holds the registry, the device profile and the handheld folders ("\My Documents",
// "\Windows", "\Temp", "\Program Files\Duvra"). The runtime folder ($DUVRA_RUNTIME, default
// $XDG_RUNTIME_DIR/duvra, else a private folder under the system temporary directory)
// holds sockets and lock files. Both are read from the environment on every call, so a
// test that points them at its own temporary folders is obeyed at once; both are created
// on first use with mode 0700.
#pragma once

#include <string>
#include <string_view>

namespace os {

std::string DeviceRoot();
std::string RuntimeDir();

// Maps a handheld path ("\My Documents\QXDuvraUI\DuvraUI.ini"; "/" is taken as "\" too)
// to a path under the device root. Each component that exists is matched without regard
// to case; the rest keep their spelling. Empty components and "." are dropped; a ".."
// component, a control character or a ':' (drive or device names) makes the path refused:
// the result is then empty. A path that does not begin with "\" is taken from the root.
std::string MapPath(std::string_view handheld);
std::string MapPath(std::u16string_view handheld);

// True when `name` is usable as one file name from outside text (provisioning, a peer's
// name): not empty, not "." or "..", no "\", "/", ':' and no control character.
bool IsSafeFileName(std::string_view name);
bool IsSafeFileName(std::u16string_view name);

// The program's folder in handheld form ("\Program Files\Duvra") and the module file
// name of the running program inside it ("\Program Files\Duvra\duvra.exe").
std::u16string ProgramFolder();
std::u16string ModuleFileName();
// The real path of the running program's file, and its folder.
std::string ExecutablePath();
std::string ExecutableDir();

// Creates a folder and its parents (mode 0700); true when it exists afterwards.
bool MakeDirs(const std::string& path);

}  // namespace os
