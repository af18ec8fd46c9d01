// CAB packages unpacked with libgcab into a staging folder, then moved into place.
#include "os/shell/installer.h"

#include <libgcab.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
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
      if (target.empty() || target.size() <= root.size() ||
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

  // Move every file into place.
  for (const PlannedFile& f : plan) {
    const std::string from = staging + "/" + f.staged;
    const size_t slash = f.target.rfind('/');
    chmod(from.c_str(), f.executable ? 0755 : 0644);
    if (slash == std::string::npos || !MakeDirs(f.target.substr(0, slash)) ||
        rename(from.c_str(), f.target.c_str()) != 0) {
      SetError(error, "cannot put " + f.target + " in place");
      RemoveStaging(staging, plan);
      return INSTALL_WRITE_FAILED;
    }
  }
  RemoveStaging(staging, plan);
  return INSTALL_OK;
}

}  // namespace os
