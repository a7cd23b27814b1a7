#include "services/database/backup_file_check.h"

#include <gtest/gtest.h>

#include "support/fixtures.h"

namespace tarnwick::services {
namespace {

// Markers that straddle the 1 MiB read boundary, and near misses, in files of a few MiB.
TEST(DumpMarkerSearch, FindsMarkersAcrossChunkSeams) {
    constexpr std::size_t chunk = 1 << 20;
    struct Case {
        std::size_t offset;
        std::string marker;
        DumpMarkerSearch expected;
        bool dense = false;  // filler full of "dump" look-alikes
    };
    const std::vector<Case> cases{
        {chunk - 5, "-- MariaDB dump", DumpMarkerSearch::found},
        {chunk - 1, "-- MySQL dump", DumpMarkerSearch::found},
        {2 * chunk - 14, "-- MariaDB dump", DumpMarkerSearch::found},
        {3 * chunk - 15, "-- MariaDB dump", DumpMarkerSearch::found},
        {chunk - 4, "-- MariaDB dum", DumpMarkerSearch::absent},
        {chunk - 2, "-- MySQL Dump", DumpMarkerSearch::absent},
        {chunk - 7, "-- MySQL dump", DumpMarkerSearch::found, true},
        {2 * chunk + 123, "-- MariaDB dump", DumpMarkerSearch::found, true},
        {chunk + 5, "-- MariaDB  dump", DumpMarkerSearch::absent, true},
    };
    test::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offset);
        std::string content(3 * chunk + 100, '\xA7');  // not UTF-8
        for (std::size_t i = 0; i < content.size(); i += 4096) content.replace(i, 4, "-- M");
        if (c.dense) {
            const std::string filler = "- Maria dump, pup \xA7p-- MySQL  dump\n";
            for (std::size_t i = 0; i + filler.size() <= content.size(); i += filler.size())
                content.replace(i, filler.size(), filler);
        }
        content.replace(c.offset, c.marker.size(), c.marker);
        test::write_file(dir / "dump.sql", content);
        EXPECT_EQ(search_dump_marker(dir / "dump.sql"), c.expected);
    }
}

}  // namespace
}  // namespace tarnwick::services
