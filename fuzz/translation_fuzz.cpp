// Feeds arbitrary bytes to the translation layer as one analytics message: parsed as the
// intake loop parses it, then given to the three builders in the intake loop's order, under
// each combination of the settings the builders read. The builders get every parsed value,
// also those that the intake loop would not give them (no "event" or "meta" member, or no
// object at all), since they must fail cleanly on anything. Whatever the input, no builder
// may throw, crash, leak or read out of bounds; the sanitizers report what the return values
// cannot.

#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include <diagnostics/log.h>
#include <nx/sdk/uuid_helper.h>
#include <translation/lru_cache.h>
#include <translation/metadata_builders.h>

namespace sample = nx::vms_server_plugins::analytics::sample;

namespace {

// Small caches, so that eviction is reached with few tracks; they live across inputs, as an
// agent's caches live across messages.
struct Agent
{
    std::string trackBaseUuidText =
        nx::sdk::UuidHelper::toStdString(nx::sdk::UuidHelper::randomUuid());
    sample::LruCache captionCache{4};
    sample::LruCache plateCache{4};
    sample::LruCache groupCache{4};
};

Agent& agent()
{
    static Agent instance;
    return instance;
}

void translate(const nlohmann::json& message, unsigned settings)
{
    Agent& a = agent();
    sample::TranslationState state(
        a.trackBaseUuidText, a.captionCache, a.plateCache, a.groupCache);
    state.m_lastFrameTimestampUs = 1;
    state.m_enableMetadata = (settings & 1) != 0;
    state.m_skipNullFaceObject = (settings & 2) != 0;
    state.m_skipNullPlateObject = (settings & 4) != 0;
    state.m_showCounter = (settings & 8) != 0;
    state.m_printPrefix = "[fuzz] ";
    state.m_pushMetadataPacket = [](nx::sdk::Ptr<nx::sdk::analytics::IMetadataPacket>) {};

    sample::generateEventMetadataPacket(message, state);
    sample::generateObjectMetadataPacket(message, state);
    sample::generateObjectMetadataPacket_only(message, state);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The builders' failure lines would flood the output; a null stream discards them.
    static const bool logSilenced = (zelvaron::diagnostics::exchangeLogStream(nullptr), true);
    (void) logSilenced;

    const std::string text(reinterpret_cast<const char*>(data), size);
    nlohmann::json message;
    try
    {
        message = nlohmann::json::parse(text);
    }
    catch (const nlohmann::json::exception&)
    {
        // A parse error, or an out-of-range error for a number too large for a double: the
        // intake loop logs these, and the builders never see the text.
        return 0;
    }

    for (unsigned settings = 0; settings < 16; ++settings)
        translate(message, settings);
    return 0;
}
