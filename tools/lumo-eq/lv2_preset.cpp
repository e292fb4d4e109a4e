/*
 * Turns a name and a set of gains into an LV2 preset bundle on disk. Planning comes first: it
 * derives a file-safe slug, settles the parent folder and stops if the bundle's path is taken. The
 * resulting Lv2PresetBundle then feeds the builders of the two Turtle texts, which work in memory
 * and touch no files. Writing fills a temporary folder in the same parent and renames it into
 * place, so the plan's check is repeated by the rename itself.
 */
#include "lv2_preset.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "console.h"
#include "desktop/lv2_names.h"

namespace lumo_tool {
namespace {

// A preset names the plugins it applies to; it applies to every variant.
constexpr const char* kPluginUris[] = {LUMO_EQ_LV2_URI, LUMO_EQ_LV2_MONO_URI};
constexpr const char* kPrefixes =
    "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
    "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
    "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n\n";

// Ends in a semicolon, so the caller must follow it with another property of the same subject.
std::string applies_to() {
  std::string text = "\tlv2:appliesTo ";
  for (size_t k = 0; k < sizeof kPluginUris / sizeof kPluginUris[0]; ++k) {
    text += std::string(k ? " , " : "") + "<" + kPluginUris[k] + ">";
  }
  return text + " ;\n";
}

bool is_dir(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Escapes quotes and backslashes only; line breaks cannot reach it from a planned bundle, because
// preset_slug refuses control characters in the name.
std::string turtle_string(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

void write_text(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  // Closing before the test flushes the buffer, so a write that fails late still shows in the
  // stream's state.
  out.close();
  if (!out) fail("cannot write '" + path + "'");
}

}  // namespace

std::string decimal_literal(float value) {
  std::string text = format_number(value);
  // A whole number such as "6" becomes "6.0", while "4.5" stays; without the point, the f suffix
  // of c_float_list would make invalid C.
  if (text.find('.') == std::string::npos) text += ".0";
  return text;
}

std::string c_float_list(const Gains& gains) {
  std::string out;
  for (int j = 0; j < kBands; ++j) out += (j ? ", " : "") + decimal_literal(gains[j]) + "f";
  return out;
}

std::string preset_slug(const std::string& name, const std::string& option) {
  std::string slug;
  // Read as unsigned char because the cctype functions are undefined for negative values. "My Room
  // (v2)" gives "my-room-v2": the space and the bracket share one dash, and the trailing one is
  // trimmed below.
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7f) usage_error(option + ": the name must not hold control characters");
    const bool keep = std::isalnum(c) || c == '-' || c == '_';
    if (keep) {
      slug += static_cast<char>(std::tolower(c));
    } else if (!slug.empty() && slug.back() != '-') {
      slug += '-';
    }
  }
  while (!slug.empty() && slug.back() == '-') slug.pop_back();
  if (slug.empty()) usage_error(option + " needs a name with letters or digits, got '" + name + "'");
  return slug;
}

Lv2PresetBundle plan_lv2_preset(const std::string& name, const std::string& dir) {
  Lv2PresetBundle b;
  b.name = name;
  b.slug = preset_slug(name, "--write-preset");

  if (dir.empty()) {
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') usage_error("--write-preset: HOME is not set; give --preset-dir DIR");
    b.parent_dir = std::string(home) + "/.lv2";
    // An existing entry is accepted here, and is_dir below then checks that it really is a folder.
    if (mkdir(b.parent_dir.c_str(), 0777) != 0 && errno != EEXIST) {
      fail("cannot create '" + b.parent_dir + "': " + std::strerror(errno));
    }
  } else {
    b.parent_dir = dir;
    while (b.parent_dir.size() > 1 && b.parent_dir.back() == '/') b.parent_dir.pop_back();
  }
  if (!is_dir(b.parent_dir)) usage_error("--preset-dir '" + b.parent_dir + "' is not a folder");
  // A folder with a manifest is a bundle itself (the plugin's installed
  // one, say): presets go beside bundles, never into one.
  struct stat manifest {};
  if (stat((b.parent_dir + "/manifest.ttl").c_str(), &manifest) == 0) {
    usage_error("--preset-dir '" + b.parent_dir +
                "' is an LV2 bundle (it holds a manifest.ttl); give the folder that holds bundles (such as ~/.lv2)");
  }
  b.bundle_dir = b.parent_dir + "/lumo-eq-" + b.slug + ".preset.lv2";
  struct stat st {};
  // lstat does not follow links, so even a dangling symbolic link at this path counts as existing.
  if (lstat(b.bundle_dir.c_str(), &st) == 0) {
    fail("the preset bundle '" + b.bundle_dir + "' exists already; remove it or choose another name");
  }
  return b;
}

// The relative link to the slug's file and the empty <> in lv2_preset_ttl resolve to the same
// subject, which ties the manifest entry to the preset's data.
std::string lv2_preset_manifest(const Lv2PresetBundle& b) {
  return std::string(kPrefixes) + "<" + b.slug + ".ttl>\n\ta pset:Preset ;\n" + applies_to() + "\trdfs:seeAlso <" +
         b.slug + ".ttl> .\n";
}

std::string lv2_preset_ttl(const Lv2PresetBundle& b, const Gains& gains_db) {
  std::string text = std::string(kPrefixes) + "<>\n\ta pset:Preset ;\n" + applies_to() + "\trdfs:label " +
                     turtle_string(b.name) + " ;\n\tlv2:port ";
  // Gain j goes to the port whose symbol has index j, so the symbol table must keep the order of
  // the bands.
  for (int j = 0; j < kBands; ++j) {
    const std::string value = decimal_literal(gains_db[j]);
    text += std::string(j ? " , " : "") + "[\n\t\tlv2:symbol \"" + kLumoEqLv2BandSymbol[j] + "\" ;\n\t\tpset:value " + value +
            "\n\t]";
  }
  return text + " .\n";
}

std::vector<std::pair<std::string, std::string>> lv2_preset_files(const Lv2PresetBundle& b, const Gains& gains_db) {
  return {{"manifest.ttl", lv2_preset_manifest(b)}, {b.slug + ".ttl", lv2_preset_ttl(b, gains_db)}};
}

void write_lv2_preset(const Lv2PresetBundle& b, const Gains& gains_db) {
  // The template lies in the parent folder because a rename cannot cross file systems; mkdtemp
  // replaces the X's in place, so temp then holds the real path.
  std::string temp = b.parent_dir + "/.lumo-eq-preset-XXXXXX";
  if (mkdtemp(&temp[0]) == nullptr) fail("cannot create a folder in '" + b.parent_dir + "': " + std::strerror(errno));
  const auto files = lv2_preset_files(b, gains_db);
  try {
    for (const auto& file : files) write_text(temp + "/" + file.first, file.second);
    // mkdtemp makes the folder private; a bundle is read by hosts, so it
    // gets the mode a new folder would.
    const mode_t mask = umask(0);
    // The mask can be read only by setting it, so the old one is restored at once; with 022 the
    // folder gets mode 0755.
    umask(mask);
    chmod(temp.c_str(), 0777 & ~mask);
    // Never over an existing bundle, even one that appeared meanwhile.
    if (renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, b.bundle_dir.c_str(), RENAME_NOREPLACE) != 0) {
      fail("cannot create the preset bundle '" + b.bundle_dir + "': " + std::strerror(errno));
    }
  } catch (...) {
    // The folder must be empty before rmdir can remove it; removing a file that was not yet
    // written merely fails, and that result is ignored.
    for (const auto& file : files) std::remove((temp + "/" + file.first).c_str());
    rmdir(temp.c_str());
    throw;
  }
}

}  // namespace lumo_tool
