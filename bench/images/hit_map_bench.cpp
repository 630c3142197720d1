// Drawing and saving hit-map pictures, against two floors: a bare libpng
// writer of the same pixels at libpng's defaults, and at its fastest
// reasonable settings. Every writer runs in the same process, one after the
// other, and the summary at the end gives each time as a ratio to the fastest
// bare writer of the same picture, with the file size against libpng's
// default.
//
//   build/bench/images/images_hit_map_bench [--benchmark_repetitions=3]
#include <benchmark/benchmark.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "images/hit_map_image.h"
#include "wx_png_settings.h"

namespace {

using zemlo::Orientation;
using zemlo::bench::PngSettings;

// Every writer in the process overwrites this one file, so a size read from it belongs to the last
// save made. The path is worked out on the first call and kept, and main deletes the file after
// the last benchmark.
const std::string& scratch_file() {
  static const std::string path =
      (std::filesystem::temp_directory_path() / "zemlo-images-bench.png").string();
  return path;
}

// The error_code overload doesn't throw. On failure it returns the largest uintmax_t value rather
// than 0.
uint64_t file_size(const std::string& path) {
  std::error_code ignored;
  return std::filesystem::file_size(path, ignored);
}

// A map of side × side cells, about 5% of them hit with counts spread over
// three orders of magnitude, as real hit maps are: mostly dark.
std::unique_ptr<zemlo::HitMap> sparse_map(uint32_t side) {
  // The seed is the side itself, so the plot and report variants of one side draw exactly the same
  // cells, and so does every later run.
  std::mt19937_64 random(side);
  std::bernoulli_distribution hit(0.05);
  std::uniform_real_distribution<double> magnitude(0.0, 3.0);
  std::vector<uint64_t> cells(size_t{side} * side, 0);
  for (uint64_t& cell : cells) {
    // A magnitude drawn evenly from 0 to 3 spreads the counts evenly over the decades. A magnitude
    // of 1.5 gives 31.6, cut to 31 and stored as 32. The added 1 puts the smallest hit at 2, well
    // clear of the 0 that means no hit.
    if (hit(random)) cell = 1 + static_cast<uint64_t>(std::pow(10.0, magnitude(random)));
  }
  return std::make_unique<zemlo::HitMap>(std::move(cells), std::vector<uint64_t>(side),
                                         std::vector<uint64_t>(side), 8, 3);
}

// A picture of the report's combined shape: `width` × `height`, transparent
// black background, about 5% of the pixels in hit colours.
wxImage sparse_tall_picture(int width, int height) {
  // The last argument clears the pixels to black, which is also the mask colour set below. Pixels
  // the loop passes over therefore stay transparent without being written.
  wxImage image(width, height, true);
  image.SetMask(true);
  image.SetMaskColour(0, 0, 0);
  std::mt19937_64 random(42);
  std::bernoulli_distribution hit(0.05);
  std::uniform_int_distribution<uint64_t> value(1, 1000);
  unsigned char* pixel = image.GetData();
  for (size_t i = 0; i < size_t(width) * height; ++i, pixel += 3) {
    // The loop header advances both i and pixel, so skipping a pixel here keeps the two in step.
    if (!hit(random)) continue;
    const zemlo::Rgb colour = zemlo::hit_colour(value(random), 1000);
    pixel[0] = colour.red;
    pixel[1] = colour.green;
    pixel[2] = colour.blue;
  }
  return image;
}

// The same pixels as the image library would write them: RGB, or RGBA with
// the mask colour transparent.
std::vector<unsigned char> png_pixels(const wxImage& image) {
  // Widening before the multiplication keeps the product out of int arithmetic.
  const size_t count = size_t(image.GetWidth()) * image.GetHeight();
  const unsigned char* rgb = image.GetData();
  // Without a mask there are 3 bytes a pixel, with one there are 4. Callers must pass
  // bare_libpng_write an alpha flag that agrees, since it works out the row length from that flag.
  if (!image.HasMask()) return {rgb, rgb + count * 3};
  std::vector<unsigned char> rgba(count * 4);
  for (size_t i = 0; i < count; ++i) {
    const unsigned char* in = rgb + i * 3;
    unsigned char* out = rgba.data() + i * 4;
    out[0] = in[0];
    out[1] = in[1];
    out[2] = in[2];
    // Transparency is decided by the pixel being black, not by asking the image for its mask
    // colour: (0,0,0) gets alpha 0 and (0,0,1) gets 255. This holds for pictures masked on black,
    // as the ones built here are.
    out[3] = (in[0] | in[1] | in[2]) ? 255 : 0;
  }
  return rgba;
}

// A negative field means the matching libpng call isn't made at all, so libpng keeps its own
// choice. bare_settings fills the fields by position, so their order matters.
struct BareSettings {
  int level = -1;
  int strategy = -1;
  int filter = -1;
};

// A plain libpng writer: rows straight from memory into a FILE.
bool bare_libpng_write(const std::string& path, const unsigned char* pixels, int width, int height,
                       bool alpha, const BareSettings& settings) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports an error by jumping back here with a nonzero value, so this branch cleans up
  // for every libpng call below it. The file, png and info variables aren't reassigned after this
  // point, which keeps their values valid after the jump.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    return false;
  }
  png_init_io(png, file);
  // These choices have to be in place before the first row is compressed.
  if (settings.level >= 0) png_set_compression_level(png, settings.level);
  if (settings.strategy >= 0) png_set_compression_strategy(png, settings.strategy);
  if (settings.filter >= 0) png_set_filter(png, PNG_FILTER_TYPE_BASE, settings.filter);
  png_set_IHDR(png, info, width, height, 8, alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
  png_write_info(png, info);
  // A row has no padding, so 256 pixels with alpha take 1024 bytes. Keeping this as size_t also
  // makes the row offset below a size_t product.
  const size_t row_bytes = size_t(width) * (alpha ? 4 : 3);
  for (int y = 0; y < height; ++y) {
    png_write_row(png, const_cast<unsigned char*>(pixels + y * row_bytes));
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  // Closing flushes what stdio still buffers, so a full disk may show up only here. That is why
  // the result counts towards success.
  return std::fclose(file) == 0;
}

struct NamedSettings {
  const char* name;
  PngSettings settings;
};

// Where an entry has the same name as one in bare_settings, it asks for the same level, strategy
// and filter, so those two lines of the summary can be compared directly.
std::vector<NamedSettings> library_settings() {
  // A buffer of -1 makes save_png_with leave that option unset. The entries that do set it pass
  // 256 << 10, which is 262,144 bytes.
  auto make = [](int level, int strategy, int filter, int buffer = -1) {
    PngSettings settings;
    settings.compression_level = level;
    settings.strategy = strategy;
    settings.filter = filter;
    settings.buffer_size = buffer;
    return settings;
  };
  return {
      {"defaults", make(-1, -1, -1)},
      {"level1-none", make(1, -1, PNG_FILTER_NONE)},
      {"level4-none", make(4, -1, PNG_FILTER_NONE)},
      {"level6-none", make(6, -1, PNG_FILTER_NONE)},
      {"rle-none", make(1, Z_RLE, PNG_FILTER_NONE)},
      {"rle-sub", make(1, Z_RLE, PNG_FILTER_SUB)},
      {"rle-all", make(1, Z_RLE, PNG_ALL_FILTERS)},
      {"level6-none-buf256k", make(6, -1, PNG_FILTER_NONE, 256 << 10)},
      {"rle-none-buf256k", make(1, Z_RLE, PNG_FILTER_NONE, 256 << 10)},
      {"rle-sub-buf256k", make(1, Z_RLE, PNG_FILTER_SUB, 256 << 10)},
  };
}

// RatioReporter finds its size baseline by the name "defaults", so renaming that entry would turn
// the size ratios into 0. The quickest of these entries becomes the time baseline.
std::vector<std::pair<const char*, BareSettings>> bare_settings() {
  return {
      {"defaults", {}},
      {"level1-none", {1, -1, PNG_FILTER_NONE}},
      {"rle-none", {1, Z_RLE, PNG_FILTER_NONE}},
      {"rle-sub", {1, Z_RLE, PNG_FILTER_SUB}},
  };
}

// The drawing as first written: one SetRGB call a pixel. Kept here only to
// show what drawing through the pixel buffer saves.
wxImage draw_per_pixel(const zemlo::HitMap& map, Orientation orientation, bool transparent) {
  const uint32_t side = map.side();
  wxImage image(static_cast<int>(side), static_cast<int>(side), true);
  if (transparent) {
    image.SetMask(true);
    image.SetMaskColour(0, 0, 0);
  }
  const uint64_t max = map.max_cell();
  for (uint32_t i = 0; i < side; ++i) {
    for (uint32_t j = 0; j < side; ++j) {
      const uint64_t value = map.cell(i, j);
      // Cells without hits keep the black of the cleared image, which is the mask colour when the
      // picture is transparent.
      if (value == 0) continue;
      const zemlo::Rgb colour = zemlo::hit_colour(value, max);
      // The first index runs along x and the second along y. With side 64, j = 0 lands on row 0
      // for TopDown and on row 63 otherwise. As j stays below side, the unsigned subtraction can't
      // wrap.
      const uint32_t y = orientation == Orientation::TopDown ? j : side - 1 - j;
      image.SetRGB(int(i), int(y), colour.red, colour.green, colour.blue);
    }
  }
  return image;
}

// `report` switches both the orientation and the transparency. Benchmark names take the form
// picture/writer, and RatioReporter cuts them at the first slash, so the picture part must not
// contain one.
void register_square(uint32_t side, bool report) {
  // Maps and pixels live as long as the process: benchmarks run after main
  // has registered them all.
  const zemlo::HitMap* map = sparse_map(side).release();
  const Orientation orientation = report ? Orientation::BottomUp : Orientation::TopDown;
  const std::string picture =
      std::string(report ? "report-" : "plot-") + std::to_string(side) + "x" + std::to_string(side);

  for (const NamedSettings& named : library_settings()) {
    // The lambda runs long after the vector from library_settings is gone, so it keeps its own
    // copy of the settings.
    const PngSettings settings = named.settings;
    benchmark::RegisterBenchmark((picture + "/draw+wx:" + named.name).c_str(), [=](benchmark::State&
                                                                                       state) {
      const wxString path(scratch_file());
      for (auto _ : state) {
        const wxImage image = zemlo::draw_hit_map(*map, map->counters(), orientation, report);
        if (!zemlo::bench::save_png_with(image, path, settings)) state.SkipWithError("save failed");
      }
      // Read after the loop so that the file lookup isn't timed. The reporter looks this counter
      // up by the name "bytes".
      state.counters["bytes"] = double(file_size(scratch_file()));
    })->Unit(benchmark::kMillisecond);
  }

  benchmark::RegisterBenchmark((picture + "/draw+save_png:chosen").c_str(), [=](benchmark::State&
                                                                                    state) {
    for (auto _ : state) {
      const wxImage image = zemlo::draw_hit_map(*map, map->counters(), orientation, report);
      if (!zemlo::save_png(image, scratch_file())) {
        state.SkipWithError("save failed");
      }
    }
    state.counters["bytes"] = double(file_size(scratch_file()));
  })->Unit(benchmark::kMillisecond);

  // The bare writers get pixels drawn once, here, so their times cover writing alone, while the
  // draw+ benchmarks above include drawing in each pass.
  const wxImage drawn = zemlo::draw_hit_map(*map, map->counters(), orientation, report);
  const auto* pixels = new std::vector<unsigned char>(png_pixels(drawn));
  for (const auto& [name, settings] : bare_settings()) {
    benchmark::RegisterBenchmark(
        (picture + "/libpng:" + name).c_str(),
        [=, settings = settings](benchmark::State& state) {
          // The explicit capture of settings is needed because it is a structured binding, which a
          // default capture can't pick up before C++20.
          for (auto _ : state) {
            if (!bare_libpng_write(scratch_file(), pixels->data(), int(side), int(side), report,
                                   settings)) {
              state.SkipWithError("write failed");
            }
          }
          state.counters["bytes"] = double(file_size(scratch_file()));
        })
        ->Unit(benchmark::kMillisecond);
  }

  benchmark::RegisterBenchmark((picture + "/draw-only:pixel-buffer").c_str(), [=](benchmark::State&
                                                                                      state) {
    for (auto _ : state) {
      benchmark::DoNotOptimize(zemlo::draw_hit_map(*map, map->counters(), orientation, report));
    }
  })->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark((picture + "/draw-only:setrgb").c_str(), [=](benchmark::State&
                                                                                state) {
    for (auto _ : state) {
      benchmark::DoNotOptimize(draw_per_pixel(*map, orientation, report));
    }
  })->Unit(benchmark::kMillisecond);
}

// The tall combined picture: drawn by the report, so only saving is timed, on
// both sides.
void register_tall(int width, int height) {
  // The lambdas capture the pointer, not the image, so the object must outlive this function and
  // is never freed.
  const auto* image = new wxImage(sparse_tall_picture(width, height));
  const std::string picture = "combined-" + std::to_string(width) + "x" + std::to_string(height);
  for (const NamedSettings& named : library_settings()) {
    const PngSettings settings = named.settings;
    benchmark::RegisterBenchmark((picture + "/wx:" + named.name).c_str(),
                                 [=](benchmark::State& state) {
                                   const wxString path(scratch_file());
                                   for (auto _ : state) {
                                     if (!zemlo::bench::save_png_with(*image, path, settings)) {
                                       state.SkipWithError("save failed");
                                     }
                                   }
                                   state.counters["bytes"] = double(file_size(scratch_file()));
                                 })
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::RegisterBenchmark((picture + "/save_png:chosen").c_str(),
                               [=](benchmark::State& state) {
                                 for (auto _ : state) {
                                   if (!zemlo::save_png(*image, scratch_file())) {
                                     state.SkipWithError("save failed");
                                   }
                                 }
                                 state.counters["bytes"] = double(file_size(scratch_file()));
                               })
      ->Unit(benchmark::kMillisecond);
  const auto* pixels = new std::vector<unsigned char>(png_pixels(*image));
  for (const auto& [name, settings] : bare_settings()) {
    benchmark::RegisterBenchmark(
        (picture + "/libpng:" + name).c_str(),
        [=, settings = settings](benchmark::State& state) {
          for (auto _ : state) {
            // Alpha is fixed to true because sparse_tall_picture sets a mask, which makes
            // png_pixels return 4 bytes a pixel.
            if (!bare_libpng_write(scratch_file(), pixels->data(), width, height, true, settings)) {
              state.SkipWithError("write failed");
            }
          }
          state.counters["bytes"] = double(file_size(scratch_file()));
        })
        ->Unit(benchmark::kMillisecond);
  }
}

// Prints the usual console lines, then per picture each writer's time as a
// ratio to the fastest bare libpng writer, and its size against libpng's
// defaults. With repetitions, medians are compared.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      // A benchmark that called SkipWithError gets no summary line and can't become the baseline.
      if (run.error_occurred) continue;
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (run.run_type == Run::RT_Aggregate && !median) continue;
      // The function name carries no repetition or aggregate suffix, so the repetitions and their
      // median share one entry.
      const std::string name = run.run_name.function_name;
      Entry& entry = entries_[name];
      // Until a median arrives, each repetition replaces the one before. Once it has arrived,
      // plain runs no longer count: 10, 14 and 11 ms followed by their median end as 11.
      if (median || !entry.from_median) {
        // The time comes in the unit of the benchmark, so it is in milliseconds only because each
        // registration above asks for that unit.
        entry.ms = run.GetAdjustedRealTime();
        entry.cpu_ms = run.GetAdjustedCPUTime();
        auto bytes = run.counters.find("bytes");
        entry.bytes = bytes == run.counters.end() ? 0 : double(bytes->second);
        entry.from_median = median;
      }
      // The map sorts by name, so this list keeps the order of arrival for printing.
      if (std::find(order_.begin(), order_.end(), name) == order_.end()) order_.push_back(name);
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    std::string current;
    for (const std::string& name : order_) {
      // A new heading is printed whenever the picture changes, which relies on the benchmarks of
      // one picture arriving together.
      const std::string picture = name.substr(0, name.find('/'));
      if (picture != current) {
        current = picture;
        std::printf("\n%-34s %10s %10s %10s %14s %12s\n", picture.c_str(), "ms", "cpu ms", "bytes",
                    "x fastest bare", "size/default");
      }
      const Entry& entry = entries_[name];
      const Entry* fastest = nullptr;
      for (const auto& [other, candidate] : entries_) {
        // rfind with position 0 is a prefix test. If the bare writers took 20 and 25 ms, a 30 ms
        // entry prints 1.50.
        if (other.rfind(picture + "/libpng:", 0) == 0 && (!fastest || candidate.ms < fastest->ms))
          fastest = &candidate;
      }
      const auto floor_default = entries_.find(picture + "/libpng:defaults");
      const double default_bytes =
          floor_default == entries_.end() ? 0 : floor_default->second.bytes;
      // Draw-only benchmarks set no size, so their bytes and size ratio print as 0. Ratios also
      // print as 0 when a filter left out the bare writers they need.
      std::printf("  %-32s %10.3f %10.3f %10.0f %14.2f %12.3f\n",
                  name.substr(picture.size() + 1).c_str(), entry.ms, entry.cpu_ms, entry.bytes,
                  fastest ? entry.ms / fastest->ms : 0.0,
                  default_bytes > 0 && entry.bytes > 0 ? entry.bytes / default_bytes : 0.0);
    }
  }

 private:
  struct Entry {
    double ms = 0;
    double cpu_ms = 0;
    double bytes = 0;
    bool from_median = false;
  };
  std::map<std::string, Entry> entries_;
  std::vector<std::string> order_;
};

}  // namespace

int main(int argc, char** argv) {
  // This comes before any saving through the image library, and the matching release comes after
  // the last benchmark.
  zemlo::init_image_handlers();
  for (uint32_t side : {64u, 512u, 1024u}) {
    register_square(side, false);
    register_square(side, true);
  }
  register_tall(256, 16384);

  // Initialize takes the flags it knows out of argv, so whatever is left over is an unrecognized
  // argument.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  // Passing a reporter replaces the default console one. RatioReporter still prints the usual
  // lines because it calls its base class first.
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::filesystem::remove(scratch_file());
  zemlo::release_image_handlers();
  return 0;
}
