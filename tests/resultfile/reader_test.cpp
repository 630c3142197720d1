/*
 * Checks which callbacks the reader makes for given bytes, and what memory it asks for on the way.
 * Most files are built by file_of, read through read_events and judged by the whole list of
 * recorded events, so a missing, extra or misplaced call fails. A damaged or unknown record is
 * dropped without ending the pass, a cut tail still ends it with "end", and a file that cannot be
 * opened or has an unsupported version gives an error instead. Later tests repeat the comparison
 * with a real file and with pipes, and count allocations through static counters that need a reset
 * before each pass.
 */
#include "resultfile/reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "resultwriter/result_writer.h"
#include "support/files.h"

namespace zemlorw1 {
namespace {

using zemlo::tools::BlockSpec;
using zemlo::tools::encode_block;
using zemlo::tools::MapSpec;
using zemlo::tools::ResultFileWriter;

// Records what the reader reports, one word per call:
// "S:<key>:<text>", "D:<id>", "end", "error:<code>".
class RecordingCallback : public reader_callback_t {
 public:
  void on_string_record(const uint8_t* key, const char* text) override {
    // The key is four bytes with no terminator, so its length is given explicitly. The text is
    // appended as a C string and relies on the reader to terminate it.
    events.push_back("S:" + std::string(reinterpret_cast<const char*>(key), 4) + ":" + text);
  }
  void on_data_record(const block_data_t* record) override {
    // Only the id is copied out, so the test keeps no pointer into the record after the call.
    events.push_back("D:" + std::to_string(block_id(*record)));
  }
  void on_end() override { events.push_back("end"); }
  void on_error(int code) override { events.push_back("error:" + std::to_string(code)); }
  std::vector<std::string> events;
};

// A null pair leaves allocation to the reader's defaults; the memory tests pass their own counting
// functions.
std::vector<std::string> read_events(const std::string& bytes, alloc_fn alloc = nullptr,
                                     free_fn free = nullptr) {
  memory_source_t source(bytes.data(), bytes.size());
  RecordingCallback callback;
  read_result_source(&callback, &source, alloc, free);
  return callback.events;
}

BlockSpec block(uint32_t id) {
  BlockSpec record;
  record.id = id;
  record.parent_id = 1;
  record.name = "b" + std::to_string(id);
  // All 16 cells hold the id and the edge lists are left empty. The counters alone take 8 * (16 +
  // 4 + 4) = 192 bytes, which the cases below rely on when they cut a record or understate its
  // size.
  record.maps.push_back(MapSpec{4, 8, 3, std::vector<uint64_t>(16, id), {}, {}});
  return record;
}

// Builds a file with the writer.
std::string file_of(const std::function<void(ResultFileWriter&)>& build, uint16_t version = 1) {
  std::ostringstream out;
  ResultFileWriter writer(out, version);
  build(writer);
  return out.str();
}

using Events = std::vector<std::string>;

// The bytes come from a function, so a file is built when its test runs and not while the table is
// being set up. The name becomes part of the test's name and may hold only letters and digits.
struct ReaderCase {
  std::string name;
  std::function<std::string()> bytes;
  Events events;
};

// GoogleTest finds this by overload and prints the case's name where it would otherwise dump the
// struct's raw bytes.
void PrintTo(const ReaderCase& c, std::ostream* os) { *os << c.name; }

class ReaderCases : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(ReaderCases, ReportsExactlyTheseEvents) {
  EXPECT_EQ(read_events(GetParam().bytes()), GetParam().events);
}

// A 7-byte payload that does not inflate. The records using it pair it with different claimed
// sizes: 500, 64 and 0xffffffff.
const std::string kBrokenZlib = "\x78\x9c\x01\x02\x03\x04\x05";

// Versions 0 and 1 are read, while version 2, or a file too short to hold a version, gives error 2
// and no "end". In add_record the first argument is the record type, 0 for a string and 1 for a
// block; the third is the stored size and the fourth the inflated size, 0 for a payload stored as
// it is.
INSTANTIATE_TEST_SUITE_P(
    Table, ReaderCases,
    ::testing::Values(
        ReaderCase{"VersionOnly", [] { return std::string("\x01\x00", 2); }, {"end"}},
        ReaderCase{"VersionZero", [] { return std::string("\x00\x00", 2); }, {"end"}},
        ReaderCase{"VersionTwo",
                   [] { return file_of([](auto& w) { w.add_block(block(2)); }, 2); },
                   {"error:2"}},
        ReaderCase{"EmptyFile", [] { return std::string(); }, {"error:2"}},
        ReaderCase{"OneByteFile", [] { return std::string("\x01"); }, {"error:2"}},
        ReaderCase{"PlainAndCompressedRecords",
                   [] {
                     return file_of([](auto& w) {
                       w.add_string("KEY0", "hello");
                       w.add_block(block(2));
                       // The second argument is the compression level, and 0, the default, stores
                       // the record as it is.
                       w.add_block(block(3), 6);
                       w.add_string("KEY1", "", 1);
                     });
                   },
                   {"S:KEY0:hello", "D:2", "D:3", "S:KEY1:", "end"}},
        ReaderCase{"UnknownTypeSkippedByStoredSize",
                   [] {
                     return file_of([](auto& w) {
                       // Type 7 is unknown, so its stored size of 5 is the only way to find where
                       // the next record starts.
                       w.add_record(7, 0, 5, 0, "abcde");
                       w.add_block(block(2));
                     });
                   },
                   {"D:2", "end"}},
        ReaderCase{"NewerDataRecordSkipped",
                   [] {
                     return file_of([](auto& w) {
                       // The last argument is the record's own version. Version 2 is skipped and
                       // version 1 is read, whatever the version of the file.
                       w.add_block(block(2), 0, 2);
                       w.add_block(block(3), 0, 1);
                     });
                   },
                   {"D:3", "end"}},
        ReaderCase{"NewerStringRecordSkipped",
                   [] {
                     return file_of([](auto& w) {
                       w.add_string("KEY0", "skipped", 2);
                       w.add_string("KEY1", "read");
                     });
                   },
                   {"S:KEY1:read", "end"}},
        ReaderCase{"StringReadByItsOwnLength",
                   [] {
                     return file_of([](auto& w) {
                       // Header claims 100 bytes; the length word says 2.
                       w.add_record(0, 0, 100, 0, std::string("KEY0\x02\x00hi", 8));
                       // This block is found only if the reader moves on by the 4 + 2 + 2 bytes
                       // the string really takes; trusting the 100 would run past it.
                       w.add_block(block(4));
                     });
                   },
                   {"S:KEY0:hi", "D:4", "end"}},
        ReaderCase{"BrokenZlibDropped",
                   [] {
                     return file_of([](auto& w) {
                       w.add_record(1, 0, static_cast<uint32_t>(kBrokenZlib.size()), 500,
                                    kBrokenZlib);
                       w.add_block(block(5));
                     });
                   },
                   {"D:5", "end"}},
        ReaderCase{"InflatedSizeTooSmallDropped",
                   [] {
                     return file_of([](auto& w) {
                       const std::string packed = zemlo::tools::compress(encode_block(block(6)), 6);
                       // The claimed 40 bytes are far fewer than the record inflates to, since its
                       // counters alone take 192. The whole record is dropped, not decoded from
                       // its first 40 bytes.
                       w.add_record(1, 0, static_cast<uint32_t>(packed.size()), 40, packed);
                       w.add_block(block(7));
                     });
                   },
                   {"D:7", "end"}},
        ReaderCase{"InflatedSizeLargerThanContentStillDecodes",
                   [] {
                     return file_of([](auto& w) {
                       const std::string encoded = encode_block(block(6));
                       const std::string packed = zemlo::tools::compress(encoded, 6);
                       // Claiming too much is tolerated: the stream ends 1000 bytes before the
                       // room does, and the record in front is complete.
                       w.add_record(1, 0, static_cast<uint32_t>(packed.size()),
                                    static_cast<uint32_t>(encoded.size() + 1000), packed);
                     });
                   },
                   {"D:6", "end"}},
        ReaderCase{"UndecodableRecordDropped",
                   [] {
                     return file_of([](auto& w) {
                       // 29 bytes is one less than the smallest possible record, so decoding
                       // fails. The payload itself is stored whole, which lets the reader carry on
                       // with the next record.
                       w.add_encoded_block(encode_block(block(2)).substr(0, 29));
                       w.add_block(block(3));
                     });
                   },
                   {"D:3", "end"}},
        ReaderCase{"HeaderCutShort",
                   [] {
                     return file_of([](auto& w) {
                       w.add_block(block(2));
                       // Too few bytes for a record header; the pass ends as if the file stopped
                       // after the last whole record.
                       w.add_bytes(std::string(11, '\x01'));
                     });
                   },
                   {"D:2", "end"}},
        ReaderCase{"PayloadCutShort",
                   [] {
                     std::string bytes = file_of([](auto& w) {
                       w.add_block(block(2));
                       w.add_block(block(3), 6);
                     });
                     // Takes the last three bytes off the compressed second record, while its
                     // header still states the full size.
                     return bytes.substr(0, bytes.size() - 3);
                   },
                   {"D:2", "end"}},
        ReaderCase{"StringTextCutShort",
                   [] {
                     return file_of([](auto& w) {
                       w.add_block(block(2));
                       // The length word says 16 but only the 5 bytes of "short" follow, so no
                       // string is reported, not even a partial one.
                       w.add_record(0, 0, 20, 0, std::string("KEY0\x10\x00short", 11));
                     });
                   },
                   {"D:2", "end"}},
        ReaderCase{"StringKeyCutShort",
                   [] { return file_of([](auto& w) { w.add_record(0, 0, 6, 0, "KE"); }); },
                   {"end"}}),
    [](const auto& info) { return info.param.name; });

TEST(ReaderTest, MissingFileOrFolderCannotBeOpened) {
  RecordingCallback callback;
  read_result_file(&callback, "/nonexistent/zemlo/result", nullptr, nullptr);
  EXPECT_EQ(callback.events, Events{"error:1"});
  RecordingCallback folder;
  // On Linux a folder can be opened for reading, and only reading from it fails. It still has to
  // count as a file that cannot be opened, error 1, and not as one with a bad version, error 2.
  read_result_file(&folder, "/tmp", nullptr, nullptr);
  EXPECT_EQ(folder.events, Events{"error:1"});
}

TEST(ReaderTest, NullCallbackDoesNothing) {
  // There is nobody to report to, so the test passes if both calls return without a crash, for a
  // file that is missing and for a source that is valid.
  read_result_file(nullptr, "/nonexistent", nullptr, nullptr);
  memory_source_t source("\1\0", 2);
  read_result_source(nullptr, &source, nullptr, nullptr);
}

TEST(ReaderTest, ReadsFromAPipe) {
  const std::string bytes = file_of([](auto& w) {
    w.add_record(9, 0, 3, 0, "xyz");  // skipped by reading, a pipe cannot seek
    w.add_block(block(2), 6);
  });
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // The whole file is written before anyone reads. That works because it is far smaller than a
  // pipe's capacity; a larger one would block here for good, which is why the longer pipe test
  // writes from a thread.
  ASSERT_EQ(write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  // The reader sees the end of the data only once the last write end is closed; without this it
  // would wait forever.
  close(fds[1]);
  RecordingCallback callback;
  // The reader takes a path, and this one opens the existing pipe again. The read end must stay
  // open until the pass is over.
  const std::string path = "/proc/self/fd/" + std::to_string(fds[0]);
  read_result_file(&callback, path.c_str(), nullptr, nullptr);
  close(fds[0]);
  EXPECT_EQ(callback.events, (Events{"D:2", "end"}));
}

// An allocation pair that counts what is outstanding and can be told to
// refuse the n-th request.
struct CountingAllocator {
  static inline long outstanding = 0;
  static inline long requests = 0;
  // Counts from zero, so 0 refuses the first request, and -1 matches none.
  static inline long fail_at = -1;
  static inline size_t largest = 0;
  static void reset(long fail = -1) {
    outstanding = requests = 0;
    largest = 0;
    fail_at = fail;
  }
  static void* alloc(size_t size) {
    // A refused request is counted in requests but not in largest or outstanding, as it hands out
    // nothing to release.
    if (requests++ == fail_at) return nullptr;
    largest = std::max(largest, size);
    void* block = malloc(size);
    if (block) ++outstanding;
    return block;
  }
  static void release(void* block) {
    if (block) --outstanding;
    free(block);
  }
};

std::string mixed_file() {
  // Covers the paths that allocate: a string, plain and compressed blocks, a block cut at 40
  // bytes, inside its map, and a payload that does not inflate. The two damaged records give no
  // event, so the file yields four records and "end".
  return file_of([](auto& w) {
    w.add_string("KEY0", "text");
    w.add_block(block(2));
    w.add_block(block(3), 6);
    w.add_encoded_block(encode_block(block(4)).substr(0, 40));
    w.add_record(1, 0, static_cast<uint32_t>(kBrokenZlib.size()), 64, kBrokenZlib);
    BlockSpec big = block(5);
    big.callstack = {{1, 2}, {3, 4}};
    big.maps.push_back(MapSpec{2, 16, 0, {}, {}, {}});
    w.add_block(big, 9);
  });
}

TEST(ReaderTest, EveryAllocationIsReleased) {
  CountingAllocator::reset();
  const Events events =
      read_events(mixed_file(), CountingAllocator::alloc, CountingAllocator::release);
  EXPECT_EQ(events, (Events{"S:KEY0:text", "D:2", "D:3", "D:5", "end"}));
  EXPECT_EQ(CountingAllocator::outstanding, 0);
  const long total = CountingAllocator::requests;
  // Guards the loop below, which would prove little if the reader made hardly any requests through
  // the pair.
  ASSERT_GT(total, 10);

  // Refusing each request in turn drops at most that record, leaks nothing,
  // and always ends the pass.
  for (long fail = 0; fail < total; ++fail) {
    CountingAllocator::reset(fail);
    const Events failed =
        read_events(mixed_file(), CountingAllocator::alloc, CountingAllocator::release);
    EXPECT_EQ(CountingAllocator::outstanding, 0) << "refusing request " << fail;
    ASSERT_FALSE(failed.empty());
    EXPECT_EQ(failed.back(), "end") << "refusing request " << fail;
    // Five events normally, so at least four must remain: one refusal may cost one record but not
    // the ones after it.
    EXPECT_GE(failed.size(), events.size() - 1) << "refusing request " << fail;
  }
}

TEST(ReaderTest, ClaimedSizesBeyondTheFileAreNotAllocated) {
  const std::string bytes = file_of([](auto& w) {
    w.add_block(block(2));
    // A compressed record claiming 4 GiB inflated from a few bytes.
    w.add_record(1, 0, static_cast<uint32_t>(kBrokenZlib.size()), 0xffffffff, kBrokenZlib);
    // A record claiming 3 GiB of payload at the end of a small file.
    w.add_record(1, 0, 0xc0000000, 0, "short");
  });
  CountingAllocator::reset();
  EXPECT_EQ(read_events(bytes, CountingAllocator::alloc, CountingAllocator::release),
            (Events{"D:2", "end"}));
  // Both claims are in gigabytes, so a buffer sized from either header would exceed this limit by
  // far, even if it were released again at once.
  EXPECT_LT(CountingAllocator::largest, 64u * 1024);
  EXPECT_EQ(CountingAllocator::outstanding, 0);
}

// The inflater's working memory comes from the caller's pair like the rest,
// made once for the whole pass and released before the pass ends.
struct LargeRequests {
  static inline long count = 0;
  static void* alloc(size_t size) {
    // The threshold separates the inflater's state from the records, which take a few hundred
    // bytes each. Requests are passed on to CountingAllocator, so its release function and its
    // outstanding count still fit.
    if (size >= 4096) ++count;
    return CountingAllocator::alloc(size);
  }
};

TEST(ReaderTest, InflaterMemoryComesFromTheCallersPairOncePerPass) {
  const std::string bytes = file_of([](auto& w) {
    // Four compressed records, so an inflater made anew for each would be counted four times and
    // not once.
    for (uint32_t id = 2; id < 6; ++id) w.add_block(block(id), 6);  // small records, compressed
  });
  CountingAllocator::reset();
  EXPECT_EQ(read_events(bytes, LargeRequests::alloc, CountingAllocator::release),
            (Events{"D:2", "D:3", "D:4", "D:5", "end"}));
  EXPECT_EQ(LargeRequests::count, 1);  // the inflater; every record is far smaller
  EXPECT_EQ(CountingAllocator::outstanding, 0);
}

// The other tests read from memory; a real file, seeking past what it skips,
// must give the same events.
TEST(ReaderTest, AFileGivesTheEventsOfItsBytes) {
  const std::string bytes = mixed_file();
  const zemlo::testing::TempDir dir;
  zemlo::testing::write_file(dir / "result.zres", bytes);
  RecordingCallback callback;
  read_result_file(&callback, (dir / "result.zres").c_str(), nullptr, nullptr);
  EXPECT_EQ(callback.events, read_events(bytes));
  // Checked against the literal list as well, since a mistake common to both ways of reading would
  // pass the comparison above.
  EXPECT_EQ(callback.events, (Events{"S:KEY0:text", "D:2", "D:3", "D:5", "end"}));
}

// Counts the bytes outstanding, and their peak, through a size header.
struct ByteCountingAllocator {
  static inline size_t outstanding = 0;
  static inline size_t peak = 0;
  static void* alloc(size_t size) {
    // The size is kept in front of the memory handed out, because the release function receives
    // only a pointer. Sixteen bytes, not eight, keep the returned address as aligned as malloc's
    // on a 64-bit system.
    auto* block = static_cast<size_t*>(malloc(size + 16));
    if (!block) return nullptr;
    *block = size;
    outstanding += size;
    peak = std::max(peak, outstanding);
    return reinterpret_cast<char*>(block) + 16;
  }
  static void release(void* memory) {
    if (!memory) return;
    // Steps back over the 16-byte header to the address malloc returned, which is the only one
    // free accepts.
    auto* block = reinterpret_cast<size_t*>(static_cast<char*>(memory) - 16);
    outstanding -= *block;
    free(block);
  }
};

// A record that inflates a thousandfold (a decompression bomb within the
// bound) is held once: its counters are decoded where they were inflated.
TEST(ReaderTest, ARecordsCountersAreHeldOnce) {
  BlockSpec big = block(2);
  // Replaces the small map from block() by a million equal cells, 8000000 bytes that compress to
  // very little.
  big.maps.assign(1, MapSpec{1000, 8, 0, std::vector<uint64_t>(1000 * 1000, 7), {}, {}});
  const std::string bytes = file_of([&](auto& w) { w.add_block(big, 9); });
  const size_t inflated = 8 * 1000 * 1000;
  // Makes sure the file is under 16000 bytes, so the memory measured below comes from inflating
  // and not from the input.
  ASSERT_LT(bytes.size(), inflated / 500);
  ByteCountingAllocator::peak = ByteCountingAllocator::outstanding = 0;
  EXPECT_EQ(read_events(bytes, ByteCountingAllocator::alloc, ByteCountingAllocator::release),
            (Events{"D:2", "end"}));
  EXPECT_EQ(ByteCountingAllocator::outstanding, 0u);
  // The limit is 8800000 bytes. The spare 800000 cover the 16000 bytes of edge lists, the inflater
  // and small requests, while a second copy of the cells would take the peak past 16000000.
  EXPECT_LT(ByteCountingAllocator::peak, inflated + inflated / 10);
}

// A pipe cannot seek: skipped records are read and discarded, through the
// reader's buffer, and the events are those of the bytes all the same.
TEST(ReaderTest, APipeGivesTheEventsOfItsBytes) {
  std::string bytes = mixed_file();
  // Enough records to pass through the reader's buffer several times.
  for (int i = 0; i < 4; ++i) bytes += mixed_file().substr(2);
  char folder[] = "/tmp/zemlo_reader_fifo_XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string fifo = std::string(folder) + "/pipe";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Opening a named pipe blocks until the other end is opened too, so writer and reader cannot
  // share a thread.
  std::thread writer([&] {
    const int fd = open(fifo.c_str(), O_WRONLY);
    if (fd < 0) return;
    for (size_t done = 0; done < bytes.size();) {
      // Pieces of 777 bytes do not line up with the records, so headers and payloads can arrive
      // split over several reads.
      const ssize_t wrote =
          write(fd, bytes.data() + done, std::min<size_t>(777, bytes.size() - done));
      if (wrote <= 0) break;
      done += static_cast<size_t>(wrote);
    }
    close(fd);
  });
  RecordingCallback callback;
  read_result_file(&callback, fifo.c_str(), nullptr, nullptr);
  // The thread uses bytes and fifo by reference, so it has to finish before they go or the pipe is
  // removed.
  writer.join();
  unlink(fifo.c_str());
  rmdir(folder);
  EXPECT_EQ(callback.events, read_events(bytes));
  // Five copies with four reported records each, and a single "end": 21 events. This also rules
  // out two equally short lists.
  EXPECT_EQ(callback.events.size(), 5u * 4 + 1);
}

TEST(InflatePayloadTest, InflatesWholeStreamsOnly) {
  const std::string content(1000, 'z');
  const std::string packed = zemlo::tools::compress(content, 6);
  std::string out(1000, '\0');
  auto* source = reinterpret_cast<const uint8_t*>(packed.data());
  auto* destination = reinterpret_cast<uint8_t*>(out.data());
  EXPECT_TRUE(inflate_payload(source, static_cast<uint32_t>(packed.size()), destination, 1000,
                              nullptr, nullptr));
  EXPECT_EQ(out, content);
  // The content needs 1000 bytes. With room for 999 the call fails instead of reporting a
  // shortened result as success.
  EXPECT_FALSE(inflate_payload(source, static_cast<uint32_t>(packed.size()), destination, 999,
                               nullptr, nullptr));
  // A zlib stream ends in a four-byte checksum, so with two bytes missing all the content may be
  // there and the stream is still incomplete.
  EXPECT_FALSE(inflate_payload(source, static_cast<uint32_t>(packed.size() - 2), destination, 1000,
                               nullptr, nullptr));
}

}  // namespace
}  // namespace zemlorw1
