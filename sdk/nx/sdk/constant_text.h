#pragma once

namespace nx::sdk {

/**
 * A text that lives as long as the process (a literal, or an entry of a table built once and
 * never changed). The value holders that accept one keep the pointer instead of copying the
 * text, which saves an allocation for each object of every packet. Handing them anything
 * shorter-lived is a dangling pointer: construct it explicitly, where the lifetime is plain.
 */
struct ConstantText
{
    /** Null reads as the empty text. */
    explicit constexpr ConstantText(const char* constant): text(constant ? constant : "") {}

    const char* text;
};

} // namespace nx::sdk
