#pragma once

#include "Workbook.h"

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

struct zip;

namespace xlsx {

// The one place that knows the zip library. Entries are read with limits
// checked while inflating; a copy is written with the untouched entries'
// compressed bytes carried over as they are.
class ZipArchive {
public:
    static std::unique_ptr<ZipArchive> open(const std::string& path, Error& error);
    ~ZipArchive();
    ZipArchive(const ZipArchive&) = delete;
    ZipArchive& operator=(const ZipArchive&) = delete;

    size_t entryCount() const { return m_names.size(); }
    const std::string& entryName(size_t index) const { return m_names[index]; }
    // Package part names compare case-insensitively.
    std::optional<size_t> find(std::string_view name) const;

    bool read(size_t index, const OpenOptions& limits, std::string& out, Error& error) const;

    struct NewEntry {
        std::string name;
        std::string content;
    };
    // Writes the archive to path (which must not be this archive's file):
    // entries in replaced get the new content, new entries are appended.
    bool writeCopy(const std::string& path, const std::map<size_t, std::string>& replaced,
                   const std::vector<NewEntry>& added, Error& error) const;

private:
    explicit ZipArchive(zip* archive) : m_archive(archive) {}

    zip* m_archive;
    uint64_t m_fileSize = 0;
    std::vector<std::string> m_names;
    std::unordered_map<std::string, size_t> m_byFoldedName;
};

std::string foldCase(std::string_view name);

}  // namespace xlsx
