// What the host sees of the built library before it calls anything: its dynamic symbol table
// and the three entry points.

#include <dlfcn.h>
#include <elf.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <nx/sdk/analytics/i_plugin.h>
#include <nx/sdk/library_exports.h>
#include <nx/sdk/ptr.h>

namespace {

using namespace nx::sdk;

/** The defined global and weak symbols of an ELF64 shared object's dynamic symbol table. */
std::set<std::string> definedDynamicSymbols(const std::string& path)
{
    // Section offsets in an ELF file count from its first byte, so the whole file is read and
    // indexed directly. A path that cannot be opened leaves the buffer empty, and the size check
    // below turns that into an empty set.
    std::ifstream file(path, std::ios::binary);
    const std::vector<char> bytes(
        (std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (bytes.size() < sizeof(Elf64_Ehdr))
        return {};

    Elf64_Ehdr header;
    std::memcpy(&header, bytes.data(), sizeof(header));
    std::vector<Elf64_Shdr> sections(header.e_shnum);
    std::memcpy(
        sections.data(), bytes.data() + header.e_shoff, header.e_shnum * sizeof(Elf64_Shdr));

    std::set<std::string> symbols;
    for (const Elf64_Shdr& section: sections)
    {
        if (section.sh_type != SHT_DYNSYM)
            continue;
        // For a dynamic symbol table, sh_link is the index of the string table section holding its
        // names; st_name is an offset into that section.
        const Elf64_Shdr& names = sections.at(section.sh_link);
        const size_t count = section.sh_size / sizeof(Elf64_Sym);
        for (size_t i = 0; i < count; ++i)
        {
            Elf64_Sym symbol;
            std::memcpy(
                &symbol, bytes.data() + section.sh_offset + i * sizeof(Elf64_Sym), sizeof(symbol));
            const int binding = ELF64_ST_BIND(symbol.st_info);
            // Undefined entries are imports, and the reserved entry 0 falls out with them because
            // its section index is SHN_UNDEF. Local symbols cannot be bound from outside, so they
            // do not count as exports.
            if (symbol.st_shndx == SHN_UNDEF || (binding != STB_GLOBAL && binding != STB_WEAK))
                continue;
            symbols.insert(bytes.data() + names.sh_offset + symbol.st_name);
        }
    }
    return symbols;
}

class LibraryExports: public ::testing::Test
{
protected:
    void SetUp() override
    {
        // RTLD_NOW resolves every function reference at load, so a missing dependency fails here
        // and not in the middle of a test. RTLD_LOCAL keeps the library's names out of the global
        // scope; they are reached through the handle.
        m_handle = dlopen(ZELVARON_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(m_handle, nullptr) << dlerror();
    }

    void TearDown() override
    {
        // TearDown also runs when the assertion in SetUp failed, and the handle is null then.
        // Plugin pointers held by a test body are gone by this point, so their code is still
        // mapped when they release.
        if (m_handle)
            dlclose(m_handle);
    }

    // A name that is not found comes back as a null function pointer, so callers check it before
    // the call.
    template <class Function>
    Function symbol(const char* name) const
    {
        return reinterpret_cast<Function>(dlsym(m_handle, name));
    }

    void* m_handle = nullptr;
};

TEST_F(LibraryExports, ExportsOnlyTheThreeEntryPoints)
{
    // Comparing whole sets fails on a missing entry point as well as on an extra one, such as a
    // weak template instantiation left visible.
    EXPECT_EQ(definedDynamicSymbols(ZELVARON_PLUGIN_PATH),
        (std::set<std::string>{"createNxPlugin", "nxLibContext", "nxSdkVersion"}));
}

TEST_F(LibraryExports, SdkVersionIsTheSameBeforeAndAfterAPluginExists)
{
    const auto sdkVersion = symbol<NxSdkVersionFunc>(kSdkVersionFuncName);
    const auto createPlugin = symbol<NxCreatePluginFunc>(kCreatePluginFuncName);
    ASSERT_TRUE(sdkVersion && createPlugin);

    EXPECT_STREQ(sdkVersion(), "4.1.0 R9");
    // The pointer holds the plugin until the end of the scope, so the second version check runs
    // while it exists.
    const auto plugin = toPtr(createPlugin());
    EXPECT_STREQ(sdkVersion(), "4.1.0 R9");
}

TEST_F(LibraryExports, TheLibContextIsOneObjectNamedUntilTheHostRenamesIt)
{
    const auto libContext = symbol<NxLibContextFunc>(kLibContextFuncName);
    ASSERT_TRUE(libContext);
    ILibContext* const context = libContext();
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(libContext(), context);
    // The name is state of the shared object, so this check has to come before setName.
    EXPECT_STREQ(context->name(), "unnamed_lib_context");
    context->setName("zelvaron_analytics_plugin");
    EXPECT_STREQ(libContext()->name(), "zelvaron_analytics_plugin");
}

TEST_F(LibraryExports, EveryPluginIsANewObjectWithOneReference)
{
    const auto createPlugin = symbol<NxCreatePluginFunc>(kCreatePluginFuncName);
    ASSERT_TRUE(createPlugin);
    IPlugin* const first = createPlugin();
    IPlugin* const second = createPlugin();
    ASSERT_TRUE(first && second);
    // Both objects are alive here, so different addresses prove different objects; had the first
    // been released earlier, its address could have been reused.
    EXPECT_NE(first, second);
    // addRef and releaseRef report the new count: one reference each, the caller's.
    EXPECT_EQ(first->addRef(), 2);
    EXPECT_EQ(first->releaseRef(), 1);
    EXPECT_EQ(second->addRef(), 2);
    EXPECT_EQ(second->releaseRef(), 1);
    EXPECT_EQ(first->releaseRef(), 0);
    EXPECT_EQ(second->releaseRef(), 0);
}

TEST_F(LibraryExports, ThePluginAnswersItsInterfaceChainAndNothingElse)
{
    const auto plugin = toPtr(symbol<NxCreatePluginFunc>(kCreatePluginFuncName)());
    ASSERT_TRUE(plugin);
    struct Case
    {
        const char* id;
        bool answered;
    };
    // The last id differs from an answered one by its trailing space, so a prefix match would fail
    // the test.
    const Case cases[] = {
        {"nx::sdk::analytics::IPlugin", true},
        {"nx::sdk::IPlugin", true},
        {"nx::sdk::IRefCountable", true},
        {"nx::sdk::analytics::IEngine", false},
        {"nx::sdk::IString", false},
        {"nx::sdk::analytics::IPlugin ", false},
    };
    for (const Case& c: cases)
    {
        IRefCountable* const answer = plugin->queryInterface(c.id);
        EXPECT_EQ(answer != nullptr, c.answered) << c.id;
        // addRef returns the count including its own reference, hence the minus one. An answered
        // query gives 3 - 1 = 2, the plugin pointer's reference plus the answer's; a refused one
        // gives 2 - 1 = 1.
        const int countNow = plugin->addRef() - 1;
        plugin->releaseRef();
        EXPECT_EQ(countNow, c.answered ? 2 : 1) << c.id;
        // Dropping the answer's reference brings the count back to 1 for the next case.
        if (answer)
            answer->releaseRef();
    }
}

TEST_F(LibraryExports, ThePluginManifestComesBackAsText)
{
    const auto plugin = toPtr(symbol<NxCreatePluginFunc>(kCreatePluginFuncName)());
    const auto analyticsPlugin = queryInterfacePtr<analytics::IPlugin>(plugin);
    ASSERT_TRUE(analyticsPlugin);
    const Result<const IString*> result = analyticsPlugin->manifest();
    ASSERT_TRUE(result.isOk());
    const auto manifest = toPtr(result.value);
    ASSERT_TRUE(manifest);
    // This is a text search, not a JSON parse: the single space after the colon has to match too.
    EXPECT_NE(std::string(manifest->str()).find(R"("id": "zelvaron.plugin")"), std::string::npos);
}

} // namespace
