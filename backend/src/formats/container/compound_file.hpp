// A compound file (structured storage) writer: storages and streams built in memory, then
// written in one pass. Version 3 (512-byte sectors) unless the file grows past what readers
// accept for it, then version 4 (4096-byte sectors). Streams under 4096 bytes live in the
// mini stream. The MSG and DOC writers build their files on it.
#pragma once

#include <array>
#include <common/result.hpp>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace parcelo::formats::container {

using Clsid = std::array<std::uint8_t, 16>;

class CompoundFile {
public:
    using Id = std::uint32_t;
    static constexpr Id kRoot = 0;

    CompoundFile();

    // `name` is UTF-8, at most 31 UTF-16 units, without '/', '\\', ':' or '!'. A bad or
    // duplicate name makes write() fail (names come from our own code, never from mail).
    Id add_storage(Id parent, const std::string& name);
    Id add_stream(Id parent, const std::string& name, std::string data);
    void set_clsid(Id storage, const Clsid& clsid);

    // 0 picks the version by size; 3 or 4 forces one (tests).
    void set_version(int version) { m_forced_version = version; }

    // Writes the whole file to `fd` (at its current position).
    common::Result<void> write(int fd) const;
    // The same bytes, in memory (tests and small files).
    common::Result<std::string> to_bytes() const;

    // Entry names compared so far on this thread, by every compound file: lets tests check
    // that a storage with n entries costs about n log n comparisons, not n squared.
    static std::uint64_t name_comparisons();

private:
    // Sibling order of the directory tree: shorter names first, then by upper-cased code unit.
    // Names equal under it are duplicates.
    struct NameOrder {
        bool operator()(const std::u16string& a, const std::u16string& b) const;
    };
    struct Entry {
        std::u16string name;
        std::uint8_t type = 0;  // 1 storage, 2 stream, 5 root
        Clsid clsid{};
        std::string data;
        // In sibling order; also the index that finds a duplicate name in log n steps.
        std::map<std::u16string, Id, NameOrder> children;
    };
    template <class Out>
    common::Result<void> emit(Out& out) const;

    std::vector<Entry> m_entries;
    std::string m_error;
    int m_forced_version = 0;
};

}  // namespace parcelo::formats::container
