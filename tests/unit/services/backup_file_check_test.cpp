#include "services/database/backup_file_check.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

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

// A device or pipe holds the command, and every window with it, for as long as it gives bytes:
// /dev/zero never ends. Only a regular file is read; the rest is unreadable at once.
TEST(DumpMarkerSearch, ReadsOnlyRegularFiles) {
    test::TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "pipe.sql").c_str(), 0600), 0);
    // A writer that never closes: reading the pipe would wait for ever.
    int writer = ::open((dir / "pipe.sql").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    std::filesystem::create_symlink("/dev/zero", dir / "zero.sql");
    for (std::string path : {std::string("/dev/zero"), std::string("/dev/null"),
                             (dir / "zero.sql").string(), (dir / "pipe.sql").string()}) {
        SCOPED_TRACE(path);
        // On a thread of its own, left behind if it never answers, so the test still ends.
        auto promise = std::make_shared<std::promise<DumpMarkerSearch>>();
        auto answer = promise->get_future();
        std::thread([path, promise] { promise->set_value(search_dump_marker(path)); }).detach();
        ASSERT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready)
            << "no answer; it is still reading";
        EXPECT_EQ(answer.get(), DumpMarkerSearch::unreadable);
    }
    ::close(writer);
}

}  // namespace
}  // namespace tarnwick::services
