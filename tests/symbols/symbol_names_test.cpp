// How symbols relate to the names users type.
#include "symbols/symbol_names.h"

#include <gtest/gtest.h>

namespace zemlo {
namespace {

// What goes is the return type and everything from the parameter list on, including const and a
// clone note. Brackets that belong to the name stay: "(anonymous namespace)", the "()" of
// operator() and template arguments.
TEST(SymbolNames, WithoutParametersKeepsTheNameAsTheSourceSpellsIt) {
  const std::pair<const char*, const char*> cases[] = {
      {"ns::f(int)", "ns::f"},
      {"geometry::Grid::sum() const", "geometry::Grid::sum"},
      {"int total<int>(int const*, int)", "total<int>"},
      {"std::vector<int, std::allocator<int> >::push_back(int const&)",
       "std::vector<int, std::allocator<int> >::push_back"},
      {"(anonymous namespace)::hidden(int*, int) [clone .constprop.0]",
       "(anonymous namespace)::hidden"},
      {"ns::C::operator()(int)", "ns::C::operator()"},
      {"ns::operator<<(std::ostream&, ns::X const&)", "ns::operator<<"},
      {"kernel", "kernel"},
  };
  for (auto [demangled, name] : cases) EXPECT_EQ(without_parameters(demangled), name) << demangled;
}

// Several suffixes can come off one name, so f.constprop.0.isra.0 ends as f. A suffix counts when
// its word is known and, except for cold, a number follows: f.llvm.123, f.0 and f.constprop stay
// whole. A bare .cold stays too, as nothing would be left of it.
TEST(SymbolNames, CloneSuffixesComeOffInAnyCombination) {
  const std::pair<const char*, const char*> cases[] = {
      {"f.constprop.0", "f"},
      {"f.isra.12", "f"},
      {"f.part.0", "f"},
      {"f.cold", "f"},
      {"f.cold.3", "f"},
      {"f.lto_priv.0", "f"},
      {"f.constprop.0.isra.0", "f"},
      {"f.part.0.cold", "f"},
      {"_ZL11kernel_gemmmmmddPA220_dPA240_dS0_.constprop.0",
       "_ZL11kernel_gemmmmmddPA220_dPA240_dS0_"},
      {"f.llvm.123", "f.llvm.123"},
      {"f.constprop", "f.constprop"},
      {"f.0", "f.0"},
      {".cold", ".cold"},
      {"cold", "cold"},
  };
  for (auto [symbol, base] : cases) EXPECT_EQ(without_clone_suffixes(symbol), base) << symbol;
}

// A symbol, what the user typed, and the expected answers of is_source_name and is_clone_of; no
// row expects both to be true.
struct Match {
  const char* symbol;
  const char* typed;
  bool source_name;
  bool clone;
};

// Part of a name is not enough: ns::f needs its namespace and total<int> its template arguments,
// while an anonymous namespace may be left out. Once the symbol carries a clone suffix, the match
// moves from is_source_name to is_clone_of.
TEST(SymbolNames, SourceNamesAndClonesMatchWhatUsersType) {
  const Match cases[] = {
      {"_ZN2ns1fEi", "ns::f", true, false},
      {"_ZN2ns1fEi", "ns::f(int)", true, false},
      {"_ZN2ns1fEi", "f", false, false},
      {"_ZN2ns1fEi", "_ZN2ns1fEi", false, false},  // the symbol itself is an exact match
      {"_ZNK8geometry4Grid3sumEv", "geometry::Grid::sum", true, false},
      {"_ZNK8geometry4Grid3sumEv", "geometry::Grid::sum() const", true, false},
      {"_Z5totalIiET_PKS0_i", "total<int>", true, false},
      {"_Z5totalIiET_PKS0_i", "total", false, false},
      {"_ZN12_GLOBAL__N_16hiddenEPii", "hidden", true, false},
      {"_ZN12_GLOBAL__N_16hiddenEPii", "(anonymous namespace)::hidden", true, false},
      {"_ZN12_GLOBAL__N_16hiddenEPii.constprop.0", "hidden", false, true},
      {"_ZL11kernel_gemmmmmddPA220_dPA240_dS0_.constprop.0", "kernel_gemm", false, true},
      {"kernel_gemm.constprop.0", "kernel_gemm", false, true},
      {"kernel_gemm.part.0.cold", "kernel_gemm", false, true},
      {"kernel_gemm2.constprop.0", "kernel_gemm", false, false},
      {"kernel_gemm", "kernel_gemm", false, false},
      {"sum", "SUM", false, false},
  };
  for (const Match& c : cases) {
    SCOPED_TRACE(std::string(c.symbol) + " / " + c.typed);
    EXPECT_EQ(is_source_name(c.symbol, c.typed), c.source_name);
    EXPECT_EQ(is_clone_of(c.symbol, c.typed), c.clone);
  }
  // readable_name keeps the parameters, while typed_name drops them along with the clone suffix.
  EXPECT_EQ(readable_name("_ZN2ns1fEi"), "ns::f(int)");
  EXPECT_EQ(readable_name("kernel.constprop.0"), "kernel");
  EXPECT_EQ(typed_name("_ZN12_GLOBAL__N_16hiddenEPii.constprop.0"),
            "(anonymous namespace)::hidden");
}

// Two swapped neighbours count as one slip, not two: kernle and kernel are 1 apart.
TEST(SymbolNames, EditDistanceCountsSlipsOfTheKeyboardIgnoringCase) {
  struct Case {
    const char* a;
    const char* b;
    // A distance above the limit comes back as limit + 1: abc needs 5 insertions to become
    // abcdefgh, but with a limit of 2 the answer is 3.
    size_t limit;
    size_t distance;
  };
  const Case cases[] = {
      {"kernel_gemm", "kernel_gemm", 2, 0},
      {"SUM", "sum", 1, 0},
      {"kernel_gem", "kernel_gemm", 2, 1},
      {"kernle_gemm", "kernel_gemm", 2, 1},
      {"kernel_gemv", "kernel_gemm", 2, 1},
      {"kernel", "_init", 2, 3},
      {"abc", "abcdefgh", 2, 3},
      {"", "ab", 2, 2},
      {"scale", "sclae", 1, 1},
      {"geometry::scal", "geometry::scale", 3, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(edit_distance(c.a, c.b, c.limit), c.distance) << c.a;
}

}  // namespace
}  // namespace zemlo
