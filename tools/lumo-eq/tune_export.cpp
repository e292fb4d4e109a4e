/*
 * Builds each export as a body, a content type and a download name, straight from the gains passed
 * in. The two text exports only format the gains, while the two for the plugin check their range
 * first, then derive a slug for the file names. The LV2 export also passes its bundle through the
 * tar writer, whose string becomes the body. No state is kept between calls, so they can come in
 * any order.
 */
#include "tune_export.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "console.h"
#include "effect_host.h"
#include "fit_command.h"
#include "lv2_preset.h"
#include "options.h"

namespace lumo_tool {
namespace {

// A gain exactly at the limit passes. The message counts from 1, so gains[0] is reported as gain
// 1, and it spells out 15 dB, so it must change together with kPresetMaxGainDb.
void check_plugin_range(const Gains& gains, const char* what) {
  for (int j = 0; j < kBands; ++j) {
    if (std::fabs(gains[j]) > kPresetMaxGainDb) {
      usage_error(std::string(what) + " needs every gain within +-15 dB: the plugin's band ports go from -15 to +15 dB (" +
                  "gain " + std::to_string(j + 1) + " is " + format_number(gains[j]) + " dB)");
    }
  }
}

}  // namespace

Export export_gains_line(const Gains& gains) { return {"--gains " + gain_list(gains), "text/plain; charset=utf-8", ""}; }

Export export_c_vector(const Gains& gains) {
  return {"// EFFECT_CMD_SET_PARAM " + std::to_string(kParamGains) +
              ": the ten band gains in dB, 31 Hz band first\nstatic const float kLumoEqGains[10] = {" +
              c_float_list(gains) + "};\n",
          "text/plain; charset=utf-8", ""};
}

Export export_lv2_preset(const std::string& name, const Gains& gains) {
  check_plugin_range(gains, "an LV2 preset");
  Lv2PresetBundle bundle;
  bundle.name = name;
  bundle.slug = preset_slug(name, "the preset");
  // The archive holds the bundle's folder, named as --write-preset names it.
  const std::string folder = "lumo-eq-" + bundle.slug + ".preset.lv2";
  // The folder goes first, ahead of its files; its trailing slash is what makes tar_archive write
  // it as a directory.
  std::vector<std::pair<std::string, std::string>> members = {{folder + "/", ""}};
  for (const auto& file : lv2_preset_files(bundle, gains)) members.emplace_back(folder + "/" + file.first, file.second);
  return {tar_archive(members), "application/x-tar", folder + ".tar"};
}

Export export_pipewire(const std::string& name, const Gains& gains, uint32_t device) {
  check_plugin_range(gains, "a PipeWire configuration");
  const std::string slug = preset_slug(name, "the configuration");
  return {pipewire_config(name, gains, device), "text/plain; charset=utf-8", "lumo-eq-" + slug + ".conf"};
}

std::string tar_archive(const std::vector<std::pair<std::string, std::string>>& members) {
  // Declared before the archive so that it is destroyed after it: freeing an unclosed archive can
  // still write here.
  std::string out;
  const std::unique_ptr<archive, decltype(&archive_write_free)> a(archive_write_new(), archive_write_free);
  // A last block of 1 byte turns off padding to the full 10240: a folder and one 100-byte file
  // take 512 + 512 + 512 + 1024 = 2560 bytes.
  if (!a || archive_write_set_format_ustar(a.get()) != ARCHIVE_OK ||
      archive_write_add_filter_none(a.get()) != ARCHIVE_OK ||
      archive_write_set_bytes_in_last_block(a.get(), 1) != ARCHIVE_OK) {
    fail("cannot make a tar archive");
  }
  const auto write = [](archive*, void* to, const void* bytes, size_t n) -> la_ssize_t {
    static_cast<std::string*>(to)->append(static_cast<const char*>(bytes), n);
    return static_cast<la_ssize_t>(n);
  };
  if (archive_write_open(a.get(), &out, nullptr, write, nullptr) != ARCHIVE_OK) fail("cannot make a tar archive");
  for (const auto& m : members) {
    const std::unique_ptr<archive_entry, decltype(&archive_entry_free)> e(archive_entry_new(), archive_entry_free);
    archive_entry_set_pathname(e.get(), m.first.c_str());
    // Tar stores the size ahead of the contents, so it must be set before the header is written.
    archive_entry_set_size(e.get(), static_cast<la_int64_t>(m.second.size()));
    const bool folder = !m.first.empty() && m.first.back() == '/';
    archive_entry_set_filetype(e.get(), folder ? AE_IFDIR : AE_IFREG);
    archive_entry_set_perm(e.get(), folder ? 0755 : 0644);
    if (archive_write_header(a.get(), e.get()) != ARCHIVE_OK ||
        (!m.second.empty() && archive_write_data(a.get(), m.second.data(), m.second.size()) < 0)) {
      fail(std::string("cannot make a tar archive: ") + archive_error_string(a.get()));
    }
  }
  // Closing writes the end marker, so it must come before out is returned.
  if (archive_write_close(a.get()) != ARCHIVE_OK) fail("cannot make a tar archive");
  return out;
}

}  // namespace lumo_tool
