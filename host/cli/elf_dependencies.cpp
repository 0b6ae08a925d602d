/*
 * Collects an ELF object's needed libraries, search folders and symbol versions by walking its
 * section table. ElfFile loads the whole file and copies the section headers up front;
 * readElfDependencies then hands each dynamic or version section to the reader for its type, and
 * the readers fill one shared ElfDependencies. They fetch records through entry() and names
 * through text(), using the string table that the section's sh_link selects. A failed check throws
 * HostError, so the caller gets no partial result.
 */
#include "host/cli/elf_dependencies.h"

#include <elf.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "host/call_outcome.h"

namespace zelvaron::host {

namespace {

// Version chains are linked lists inside the file: a damaged one could loop.
constexpr std::size_t kMaxChainLength = 65536;

class ElfFile
{
public:
    explicit ElfFile(const std::string& path): m_path(path)
    {
        std::ifstream file(path, std::ios::binary);
        if (!file)
            throw HostError("cannot read " + path);
        m_bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());

        const auto header = read<Elf64_Ehdr>(0);
        // Records are copied as raw bytes, with no swapping or widening, so another class or byte
        // order must be refused before any other header field is used.
        if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0
            || header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_ident[EI_DATA] != ELFDATA2LSB)
        {
            throw HostError(path + " is not a 64-bit little-endian ELF object");
        }
        // The loop below steps by sizeof(Elf64_Shdr), so any other entry size would misplace every
        // header after the first. Without sections the size does not matter.
        if (header.e_shentsize != sizeof(Elf64_Shdr) && header.e_shnum != 0)
            fail("section header size");
        for (std::size_t i = 0; i < header.e_shnum; ++i)
            m_sections.push_back(read<Elf64_Shdr>(header.e_shoff + i * sizeof(Elf64_Shdr)));
    }

    const std::vector<Elf64_Shdr>& sections() const { return m_sections; }

    const Elf64_Shdr& section(std::size_t index) const
    {
        if (index >= m_sections.size())
            fail("section link");
        return m_sections[index];
    }

    template <class T>
    T read(std::uint64_t offset) const
    {
        // Subtracting after the first test avoids the overflow that offset + sizeof(T) could have.
        // In a 100-byte file, a 64-byte header at offset 90 fails because only 10 bytes remain.
        if (offset > m_bytes.size() || m_bytes.size() - offset < sizeof(T))
            fail("offset");
        T value;
        // Copied rather than cast, since an offset from the file need not be aligned for T.
        std::memcpy(&value, m_bytes.data() + offset, sizeof(T));
        return value;
    }

    /** The zero-terminated text at an offset into a string table section. */
    std::string text(const Elf64_Shdr& table, std::uint64_t offset) const
    {
        if (table.sh_offset > m_bytes.size() || table.sh_size > m_bytes.size() - table.sh_offset
            || offset >= table.sh_size)
        {
            fail("string offset");
        }
        const char* const begin = m_bytes.data() + table.sh_offset + offset;
        const std::size_t room = table.sh_size - offset;
        // The search stops at the table's end, so a name without a terminator is an error and does
        // not run on into the next section.
        const void* const end = std::memchr(begin, '\0', room);
        if (!end)
            fail("string");
        return std::string(begin, static_cast<const char*>(end));
    }

    /** Entries of a section, each checked to lie inside the section and the file. */
    template <class T>
    T entry(const Elf64_Shdr& section, std::uint64_t offset) const
    {
        if (offset > section.sh_size || section.sh_size - offset < sizeof(T))
            fail("entry");
        return read<T>(section.sh_offset + offset);
    }

    // Being noreturn, it lets the checks above end a value-returning method without a dummy
    // return.
    [[noreturn]] void fail(const char* what) const
    {
        throw HostError(m_path + " is a damaged ELF object (bad " + what + ")");
    }

private:
    const std::string m_path;
    std::vector<char> m_bytes;
    std::vector<Elf64_Shdr> m_sections;
};

std::vector<std::string> splitPath(const std::string& text)
{
    std::vector<std::string> folders;
    std::size_t start = 0;
    for (;;)
    {
        const std::size_t colon = text.find(':', start);
        // At the last piece the count exceeds what is left and substr clips it to the end of the
        // text. Empty pieces are dropped, so "a::b:" gives a and b.
        const std::string folder = text.substr(start, colon - start);
        if (!folder.empty())
            folders.push_back(folder);
        if (colon == std::string::npos)
            return folders;
        start = colon + 1;
    }
}

void readDynamic(const ElfFile& elf, const Elf64_Shdr& dynamic, ElfDependencies& into)
{
    const Elf64_Shdr& names = elf.section(dynamic.sh_link);
    std::vector<std::string> rpath;
    std::vector<std::string> runpath;
    // The bound leaves out a partial entry at the end: 40 bytes hold two 16-byte entries, and the
    // last 8 are not read.
    for (std::uint64_t offset = 0; offset + sizeof(Elf64_Dyn) <= dynamic.sh_size;
         offset += sizeof(Elf64_Dyn))
    {
        const auto entry = elf.entry<Elf64_Dyn>(dynamic, offset);
        if (entry.d_tag == DT_NULL)
            break;
        if (entry.d_tag == DT_NEEDED)
            into.libraries.push_back(elf.text(names, entry.d_un.d_val));
        else if (entry.d_tag == DT_RUNPATH)
            runpath = splitPath(elf.text(names, entry.d_un.d_val));
        else if (entry.d_tag == DT_RPATH)
            rpath = splitPath(elf.text(names, entry.d_un.d_val));
    }
    // The loader ignores RPATH when there is a RUNPATH.
    into.searchPath = runpath.empty() ? rpath : runpath;
}

void readVersionsRequired(const ElfFile& elf, const Elf64_Shdr& section, ElfDependencies& into)
{
    const Elf64_Shdr& names = elf.section(section.sh_link);
    std::uint64_t offset = 0;
    for (std::size_t files = 0; files < kMaxChainLength; ++files)
    {
        const auto need = elf.entry<Elf64_Verneed>(section, offset);
        // Indexing creates the library's entry even when no version follows, and a library named
        // by two records gets both lists joined.
        std::vector<std::string>& versions = into.versionsRequired[elf.text(names, need.vn_file)];
        // vn_aux counts from this record, not from the section's start: a record at 32 with vn_aux
        // 16 has its first version at 48. vna_next likewise counts from the current auxiliary
        // record.
        std::uint64_t auxOffset = offset + need.vn_aux;
        for (std::size_t i = 0; i < need.vn_cnt && i < kMaxChainLength; ++i)
        {
            const auto aux = elf.entry<Elf64_Vernaux>(section, auxOffset);
            versions.push_back(elf.text(names, aux.vna_name));
            if (aux.vna_next == 0)
                break;
            auxOffset += aux.vna_next;
        }
        if (need.vn_next == 0)
            return;
        offset += need.vn_next;
    }
    // Reached only when the chain has not ended after kMaxChainLength records; a sound one returns
    // at a zero vn_next.
    elf.fail("version reference chain");
}

void readVersionsDefined(const ElfFile& elf, const Elf64_Shdr& section, ElfDependencies& into)
{
    const Elf64_Shdr& names = elf.section(section.sh_link);
    std::uint64_t offset = 0;
    for (std::size_t i = 0; i < kMaxChainLength; ++i)
    {
        const auto definition = elf.entry<Elf64_Verdef>(section, offset);
        // The first name of each definition is the version's own; the rest are its parents.
        if (definition.vd_cnt > 0)
        {
            // vd_aux is relative to the definition, so its own offset is added.
            const auto aux = elf.entry<Elf64_Verdaux>(section, offset + definition.vd_aux);
            into.versionsDefined.push_back(elf.text(names, aux.vda_name));
        }
        if (definition.vd_next == 0)
            return;
        offset += definition.vd_next;
    }
    elf.fail("version definition chain");
}

} // namespace

ElfDependencies readElfDependencies(const std::string& path)
{
    const ElfFile elf(path);
    ElfDependencies dependencies;
    for (const Elf64_Shdr& section: elf.sections())
    {
        // The lists grow with each matching section, while searchPath is replaced by each dynamic
        // one.
        if (section.sh_type == SHT_DYNAMIC)
            readDynamic(elf, section, dependencies);
        else if (section.sh_type == SHT_GNU_verneed)
            readVersionsRequired(elf, section, dependencies);
        else if (section.sh_type == SHT_GNU_verdef)
            readVersionsDefined(elf, section, dependencies);
    }
    return dependencies;
}

} // namespace zelvaron::host
