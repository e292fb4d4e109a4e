// The shared object exports exactly the names listed in the exports-*.txt
// files beside this test, read from its dynamic symbol table.
#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Two matching sets of ELF types let one template walk either file class. Field widths differ
// between the classes, and Elf64_Sym and Elf32_Sym also order their fields differently, so a file
// must be read with the set for its own class.
struct Elf64 {
  using Ehdr = Elf64_Ehdr;
  using Shdr = Elf64_Shdr;
  using Sym = Elf64_Sym;
  static unsigned char bind(unsigned char info) { return ELF64_ST_BIND(info); }
  static unsigned char type(unsigned char info) { return ELF64_ST_TYPE(info); }
};

struct Elf32 {
  using Ehdr = Elf32_Ehdr;
  using Shdr = Elf32_Shdr;
  using Sym = Elf32_Sym;
  static unsigned char bind(unsigned char info) { return ELF32_ST_BIND(info); }
  static unsigned char type(unsigned char info) { return ELF32_ST_TYPE(info); }
};

// Copies a T out of the image at `offset`, or fails when it does not fit.
template <typename T>
bool read_at(const std::vector<char>& image, uint64_t offset, T* out) {
  // The offset is tested before it is subtracted, so the unsigned difference cannot wrap, and no
  // sum is formed that a huge offset could overflow. In a 100-byte image a 64-byte T fits at
  // offset 36 but not at 37.
  if (offset > image.size() || image.size() - offset < sizeof(T)) return false;
  // Copied rather than cast, since a file offset need not be aligned for T.
  std::memcpy(out, image.data() + offset, sizeof(T));
  return true;
}

// Defined global and weak symbols of the dynamic symbol table, or an error.
template <typename E>
bool defined_dynamic_symbols(const std::vector<char>& image, std::set<std::string>* names,
                             std::string* error) {
  typename E::Ehdr eh;
  if (!read_at(image, 0, &eh)) return *error = "no ELF header", false;
  for (unsigned i = 0; i < eh.e_shnum; ++i) {
    typename E::Shdr dynsym;
    // Headers are stepped by the file's own e_shentsize, and the index is widened so that the
    // product is computed in 64 bits for both classes.
    if (!read_at(image, eh.e_shoff + uint64_t{i} * eh.e_shentsize, &dynsym)) {
      return *error = "section header out of bounds", false;
    }
    if (dynsym.sh_type != SHT_DYNSYM) continue;
    typename E::Shdr strtab;
    // The sh_link of a dynamic symbol table is the section index of its string table. The table's
    // whole range is checked once here, so a name below only has to start inside it.
    if (!read_at(image, eh.e_shoff + uint64_t{dynsym.sh_link} * eh.e_shentsize, &strtab) ||
        strtab.sh_offset > image.size() || image.size() - strtab.sh_offset < strtab.sh_size) {
      return *error = "string table out of bounds", false;
    }
    // A zero entry size gives no symbols instead of a division by zero; 240 bytes of 24-byte
    // entries give 10.
    const uint64_t count = dynsym.sh_entsize ? dynsym.sh_size / dynsym.sh_entsize : 0;
    for (uint64_t k = 0; k < count; ++k) {
      typename E::Sym sym;
      if (!read_at(image, dynsym.sh_offset + k * dynsym.sh_entsize, &sym)) {
        return *error = "symbol out of bounds", false;
      }
      const unsigned char bind = E::bind(sym.st_info);
      const unsigned char type = E::type(sym.st_info);
      // Undefined symbols are imports, which the library needs but does not provide.
      if (sym.st_shndx == SHN_UNDEF || sym.st_name >= strtab.sh_size) continue;
      // STB_GNU_UNIQUE counts as exported too: GNU toolchains use it for such things as static
      // data of C++ templates, and other modules can bind to it.
      if (bind != STB_GLOBAL && bind != STB_WEAK && bind != STB_GNU_UNIQUE) continue;
      if (type == STT_SECTION || type == STT_FILE) continue;
      const char* name = image.data() + strtab.sh_offset + sym.st_name;
      // At least 1, because st_name is below sh_size; it bounds the scan when the last string has
      // no terminator.
      const size_t room = strtab.sh_size - sym.st_name;
      names->insert(std::string(name, strnlen(name, room)));
    }
    return true;
  }
  return *error = "no dynamic symbol table", false;
}

std::set<std::string> expected_exports() {
  std::set<std::string> names;
  // The lists are united, so a name may stand in any matching file, or in several.
  for (const auto& entry : std::filesystem::directory_iterator(LUMO_EXPORTS_DIR)) {
    const std::string file = entry.path().filename().string();
    if (file.rfind("exports-", 0) != 0 || entry.path().extension() != ".txt") continue;
    std::ifstream in(entry.path());
    std::string line;
    while (std::getline(in, line)) {
      // Everything from '#' on is dropped before the words are split: "foo bar # old" adds foo and
      // bar.
      const size_t hash = line.find('#');
      if (hash != std::string::npos) line.erase(hash);
      std::istringstream words(line);
      std::string name;
      while (words >> name) names.insert(name);
    }
  }
  return names;
}

std::string join(const std::set<std::string>& names) {
  std::string out;
  for (const std::string& n : names) out += "\n  " + n;
  return out;
}

TEST(ExportedSymbols, ExactlyTheListedInterface) {
  std::ifstream file(LUMO_EQ_LIBRARY_PATH, std::ios::binary);
  ASSERT_TRUE(file) << "cannot open " << LUMO_EQ_LIBRARY_PATH;
  const std::vector<char> image((std::istreambuf_iterator<char>(file)),
                                std::istreambuf_iterator<char>());
  // The magic and the class byte lie within the first EI_NIDENT bytes, so this must hold before
  // either is read.
  ASSERT_GE(image.size(), size_t{EI_NIDENT});
  ASSERT_EQ(std::memcmp(image.data(), ELFMAG, SELFMAG), 0) << "not an ELF file";

  std::set<std::string> exported;
  std::string error;
  const bool ok = image[EI_CLASS] == ELFCLASS64
                      ? defined_dynamic_symbols<Elf64>(image, &exported, &error)
                      : defined_dynamic_symbols<Elf32>(image, &exported, &error);
  ASSERT_TRUE(ok) << error;
  // Made by the linker, not by us.
  for (const char* name : {"_init", "_fini", "__bss_start", "_edata", "_end"}) {
    // Erasing a name that is absent does nothing, so a linker need not emit all of them.
    exported.erase(name);
  }

  const std::set<std::string> expected = expected_exports();
  ASSERT_FALSE(expected.empty());
  // Both differences are gathered in full, so one failing run names every symbol to add or remove.
  std::set<std::string> extra, missing;
  for (const std::string& n : exported) {
    if (!expected.count(n)) extra.insert(n);
  }
  for (const std::string& n : expected) {
    if (!exported.count(n)) missing.insert(n);
  }
  EXPECT_TRUE(extra.empty()) << "exported but not listed:" << join(extra);
  EXPECT_TRUE(missing.empty()) << "listed but not exported:" << join(missing);
}

}  // namespace
