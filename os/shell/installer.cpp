// CAB packages unpacked with libgcab into a staging folder, then moved into place.
#include "os/shell/installer.h"

#include <libgcab.h>
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <string_view>
#include <vector>

#include "os/kernel/paths.h"

namespace os {
namespace {

// Attribute bit of a CAB file entry marking a program to run.
constexpr uint32_t kCabAttributeExec = 0x40;

struct PlannedFile {
  std::string staged;  // flat name in the staging folder
  std::string target;  // path under the device root
  bool executable = false;
};

// True when a name recorded in the package may become a path under the device root: not
// absolute, no drive, no control character, no ".." component (the mapping refuses the
// last three too; it is checked here as well so the reason is clear).
bool PackageNameAllowed(std::string_view name) {
  if (name.empty() || name.front() == '\\' || name.front() == '/') return false;
  size_t start = 0;
  for (size_t i = 0; i <= name.size(); ++i) {
    if (i < name.size()) {
      const unsigned char c = static_cast<unsigned char>(name[i]);
      if (c < 0x20 || c == 0x7F || c == ':') return false;
      if (c != '\\' && c != '/') continue;
    }
    if (name.substr(start, i - start) == "..") return false;
    start = i + 1;
  }
  return true;
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Checks the path of every planned file below the device root before anything moves: each
// folder on the way is a real folder or absent (a link is never followed, so nothing lands
// outside the root), the file itself is absent or a plain file to replace, no two files
// share a path and no file stands where another needs a folder. The first conflict's
// reason, or an empty text.
std::string PlanConflict(const std::string& root, const std::vector<PlannedFile>& plan) {
  std::set<std::string> files, folders;
  for (const PlannedFile& f : plan) {
    const std::string key = Lower(f.target);
    if (!files.insert(key).second) return "two files of the package go to " + f.target;
    for (size_t slash = f.target.find('/', root.size() + 1); slash != std::string::npos;
         slash = f.target.find('/', slash + 1))
      folders.insert(Lower(f.target.substr(0, slash)));
  }
  for (const PlannedFile& f : plan) {
    if (folders.count(Lower(f.target))) return "a file of the package stands where another needs a folder: " + f.target;
    size_t at = root.size();
    while (at < f.target.size()) {
      size_t next = f.target.find('/', at + 1);
      const bool last = next == std::string::npos;
      if (last) next = f.target.size();
      const std::string part = f.target.substr(0, next);
      struct stat st {};
      if (lstat(part.c_str(), &st) != 0) {
        if (errno == ENOENT) break;  // made when the file is put in place
        return "cannot check " + part;
      }
      if (S_ISLNK(st.st_mode)) return "a link under the device root is in the way: " + part;
      if (!last && !S_ISDIR(st.st_mode)) return "a file is in the way of the folder " + part;
      if (last && !S_ISREG(st.st_mode)) return "something other than a file is in the way: " + part;
      at = next;
    }
  }
  return std::string();
}

// What putting the files in place changed, so it can be undone: folders made (in the order
// made), files put in place, and the replaced files kept aside in the staging folder.
struct Placement {
  std::vector<std::string> made_folders;
  std::vector<std::string> placed;                          // targets written
  std::vector<std::pair<std::string, std::string>> replaced;  // (kept aside, target)
};

bool MakeFolders(const std::string& root, const std::string& folder, Placement* done) {
  size_t at = root.size();
  while (at < folder.size()) {
    size_t next = folder.find('/', at + 1);
    if (next == std::string::npos) next = folder.size();
    const std::string part = folder.substr(0, next);
    struct stat st {};
    if (lstat(part.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return false;  // a link or file appeared since the plan
    } else {
      if (mkdir(part.c_str(), 0755) != 0) return false;
      done->made_folders.push_back(part);
    }
    at = next;
  }
  return true;
}

// Puts everything back as it was before the first file moved.
void Undo(const Placement& done) {
  for (auto it = done.placed.rbegin(); it != done.placed.rend(); ++it) unlink(it->c_str());
  for (auto it = done.replaced.rbegin(); it != done.replaced.rend(); ++it) rename(it->first.c_str(), it->second.c_str());
  for (auto it = done.made_folders.rbegin(); it != done.made_folders.rend(); ++it) rmdir(it->c_str());
}

void RemoveStaging(const std::string& staging, const std::vector<PlannedFile>& files) {
  for (const PlannedFile& f : files) unlink((staging + "/" + f.staged).c_str());
  rmdir(staging.c_str());
}

void SetError(std::string* error, const std::string& text) {
  if (error) *error = text;
}

gboolean NameStagedFile(GCabFile* file, gpointer user_data) {
  auto* names = static_cast<std::map<GCabFile*, std::string>*>(user_data);
  auto it = names->find(file);
  if (it == names->end()) return FALSE;  // not planned: skip it
  gcab_file_set_extract_name(file, it->second.c_str());
  return TRUE;
}

}  // namespace

InstallResult InstallCab(const std::string& package_path, std::string* error) {
  GError* gerror = nullptr;
  GFile* source = g_file_new_for_path(package_path.c_str());
  GFileInputStream* stream = g_file_read(source, nullptr, &gerror);
  g_object_unref(source);
  if (!stream) {
    SetError(error, "cannot read the package " + package_path);
    g_clear_error(&gerror);
    return INSTALL_NO_PACKAGE;
  }
  GCabCabinet* cabinet = gcab_cabinet_new();
  const bool loaded = gcab_cabinet_load(cabinet, G_INPUT_STREAM(stream), nullptr, &gerror);
  g_object_unref(stream);
  if (!loaded) {
    SetError(error, std::string("not a CAB package: ") + (gerror ? gerror->message : "?"));
    g_clear_error(&gerror);
    g_object_unref(cabinet);
    return INSTALL_NO_PACKAGE;
  }

  // Plan every file before anything is written.
  const std::string root = DeviceRoot();
  std::vector<PlannedFile> plan;
  std::map<GCabFile*, std::string> staged_names;
  uint64_t total = 0;
  InstallResult refused = INSTALL_OK;
  GPtrArray* folders = gcab_cabinet_get_folders(cabinet);
  for (guint f = 0; folders && f < folders->len && refused == INSTALL_OK; ++f) {
    GCabFolder* folder = static_cast<GCabFolder*>(g_ptr_array_index(folders, f));
    GSList* files = gcab_folder_get_files(folder);
    for (GSList* l = files; l && refused == INSTALL_OK; l = l->next) {
      GCabFile* file = static_cast<GCabFile*>(l->data);
      const char* name = gcab_file_get_name(file);
      const std::string_view view = name ? name : "";
      std::string handheld(1, '\\');
      handheld.append(view);
      std::string target = PackageNameAllowed(view) ? MapPath(handheld) : std::string();
      if (target.empty() || target.size() <= root.size() + 1 || target[root.size()] != '/' ||
          target.compare(0, root.size(), root) != 0) {
        SetError(error, "refused file name in the package: " + std::string(view));
        refused = INSTALL_BAD_NAME;
        break;
      }
      total += gcab_file_get_size(file);
      if (total > kInstallMaxBytes) {
        SetError(error, "the package unpacks to more than the installer accepts");
        refused = INSTALL_TOO_LARGE;
        break;
      }
      PlannedFile planned;
      planned.staged = std::to_string(plan.size());
      planned.staged.insert(planned.staged.begin(), 'f');
      planned.target = target;
      planned.executable = (gcab_file_get_attributes(file) & kCabAttributeExec) != 0;
      staged_names[file] = planned.staged;
      plan.push_back(planned);
    }
    g_slist_free(files);
  }
  if (refused == INSTALL_OK) {
    const std::string conflict = PlanConflict(root, plan);
    if (!conflict.empty()) {
      SetError(error, conflict);
      refused = INSTALL_CONFLICT;
    }
  }
  if (refused != INSTALL_OK) {
    g_object_unref(cabinet);
    return refused;
  }

  // Unpack into a private staging folder under \Temp.
  const std::string temp = MapPath(u"\\Temp");
  std::string staging = temp + "/.install-XXXXXX";
  if (!MakeDirs(temp) || !mkdtemp(staging.data())) {
    SetError(error, "cannot make the staging folder under " + temp);
    g_object_unref(cabinet);
    return INSTALL_WRITE_FAILED;
  }
  GFile* staging_file = g_file_new_for_path(staging.c_str());
  const bool extracted = gcab_cabinet_extract_simple(cabinet, staging_file, NameStagedFile,
                                                     &staged_names, nullptr, &gerror);
  g_object_unref(staging_file);
  g_object_unref(cabinet);
  if (!extracted) {
    SetError(error, std::string("the package is damaged: ") + (gerror ? gerror->message : "?"));
    g_clear_error(&gerror);
    RemoveStaging(staging, plan);
    return INSTALL_DAMAGED;
  }
  for (const PlannedFile& f : plan) {
    struct stat st {};
    if (stat((staging + "/" + f.staged).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      SetError(error, "the package is damaged: a file did not come out");
      RemoveStaging(staging, plan);
      return INSTALL_DAMAGED;
    }
  }

  // Move every file into place; a file it replaces is kept aside until all are in place,
  // and a failure on the way undoes every move before it.
  Placement done;
  for (size_t i = 0; i < plan.size(); ++i) {
    const PlannedFile& f = plan[i];
    const std::string from = staging + "/" + f.staged;
    const size_t slash = f.target.rfind('/');
    chmod(from.c_str(), f.executable ? 0755 : 0644);
    bool ok = slash != std::string::npos && MakeFolders(root, f.target.substr(0, slash), &done);
    if (ok) {
      struct stat st {};
      if (lstat(f.target.c_str(), &st) == 0) {
        const std::string aside = staging + "/r" + std::to_string(i);
        ok = S_ISREG(st.st_mode) && rename(f.target.c_str(), aside.c_str()) == 0;
        if (ok) done.replaced.emplace_back(aside, f.target);
      } else if (errno != ENOENT) {
        ok = false;
      }
    }
    if (ok) {
      ok = rename(from.c_str(), f.target.c_str()) == 0;
      if (ok) done.placed.push_back(f.target);
    }
    if (!ok) {
      SetError(error, "cannot put " + f.target + " in place; nothing of the package was kept");
      Undo(done);
      RemoveStaging(staging, plan);
      return INSTALL_WRITE_FAILED;
    }
  }
  for (const auto& r : done.replaced) unlink(r.first.c_str());
  RemoveStaging(staging, plan);
  return INSTALL_OK;
}

}  // namespace os
