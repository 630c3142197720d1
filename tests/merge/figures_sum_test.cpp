// The block figures of several processes combined: what adds up, what is
// exact only when every input was, and what is left out.
#include "merge/figures_sum.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zemlo {
namespace {

BlockFigures figures(const std::string& text) { return parse_block_figures(text).what; }

std::string text_of(const std::vector<RecordField>& fields) {
  std::string text;
  for (const RecordField& field : fields) text += field.name + "=" + field.value + "\n";
  return text;
}

std::string combined(const std::vector<std::string>& records) {
  FiguresSum sum;
  std::vector<BlockFigures> parsed;
  for (const std::string& record : records) parsed.push_back(figures(record));
  for (size_t i = 0; i < records.size(); ++i) {
    sum.add(records[i].empty() ? nullptr : &parsed[i]);
  }
  return text_of(sum.fields());
}

const std::string kFirst =
    "block=4\nloads=10\nload-bytes=80\nstores=2\nstore-bytes=16\nlines=5\nlines-exact=1\n"
    "stride-unit=6\nstride-constant=3\nstride-irregular=1\nstride-none=2\n"
    "stride-top=8:6,4096:3\nstride-top-exact=1\nthreads=1\nshared-lines=0\n"
    "shared-written-lines=0";

TEST(FiguresSum, OneInputKeepsItsRecord) {
  EXPECT_EQ(combined({kFirst + "\nnew-field=x"}),
            kFirst.substr(kFirst.find('\n') + 1) + "\nnew-field=x\n");
  EXPECT_EQ(combined({""}), "");
}

TEST(FiguresSum, CountsAddUpAndExactnessNeedsEveryInput) {
  const std::string second =
      "block=9\nloads=1\nload-bytes=8\nstores=1\nstore-bytes=8\nlines=3\nlines-exact=0\n"
      "stride-unit=1\nstride-constant=0\nstride-irregular=0\nstride-none=1\n"
      "stride-top=8:1\nstride-top-exact=1\nthreads=2\nshared-lines=1\nshared-written-lines=1";
  EXPECT_EQ(combined({kFirst, second}),
            "loads=11\nload-bytes=88\nstores=3\nstore-bytes=24\nlines=8\nlines-exact=0\n"
            "stride-unit=7\nstride-constant=3\nstride-irregular=1\nstride-none=3\n"
            "stride-top=8:7,4096:3\nstride-top-exact=1\nthreads=3\nshared-lines=1\n"
            "shared-written-lines=1\n");
}

// A list that does not hold every unit and constant access may miss a step
// that the sums would rank higher.
TEST(FiguresSum, StepsBeyondAnInputsListMakeTheTopInexact) {
  const std::string partial =
      "stride-unit=100\nstride-constant=50\nstride-top=8:90,16:30,32:20\nstride-top-exact=1";
  const std::string other =
      "stride-unit=0\nstride-constant=40\nstride-top=64:40\nstride-top-exact=1";
  EXPECT_EQ(combined({partial, other}),
            "stride-unit=100\nstride-constant=90\nstride-top=8:90,64:40,16:30\n"
            "stride-top-exact=0\n");
}

// A field one input did not measure leaves the sum unknown; so does an
// input block without figures.
TEST(FiguresSum, FieldsOfEveryInputOnly) {
  EXPECT_EQ(combined({"loads=1\nlines=4\nlines-exact=1", "loads=2"}), "loads=3\n");
  EXPECT_EQ(combined({"loads=1", ""}), "");
}

}  // namespace
}  // namespace zemlo
