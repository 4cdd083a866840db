/*
 * Follows samples from registered collectors to sorted families and checks the error texts
 * produced on the way. Register compares a collector's descriptors with each other and with those
 * already held. Gather then runs the collectors, checks each sample and returns families and
 * errors side by side, so one failure does not discard the rest. GatherAll merges several
 * registries with similar checks between them, and SortSeries is tested alone on chosen arrival
 * orders.
 */
#include "metrics/registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "fakes.h"
#include "metrics/gather_check.h"

namespace moltrix::metrics {
namespace {

using testing::FakeCollector;
using testing::Make;
constexpr auto kG = ValueType::kGauge;
constexpr auto kC = ValueType::kCounter;

// The null function makes Collect send nothing, so these collectors exercise registration alone.
std::shared_ptr<Collector> Describing(std::vector<const Desc*> descs) {
  return std::make_shared<FakeCollector>(std::move(descs), nullptr);
}

// Describes nothing, so Register has nothing to compare and every check on the samples falls to
// Gather.
std::shared_ptr<Collector> Emitting(std::function<void(MetricSink&)> f) {
  return std::make_shared<FakeCollector>(std::vector<const Desc*>{}, std::move(f));
}

TEST(Register, RefusalsAndTheirTexts) {
  Desc a("hana_a", "A.", {"host", "port"});
  // The same labels in another order are no conflict: the first case below accepts this next to a,
  // along with plain repeats of a.
  Desc a_reordered("hana_a", "A.", {"port", "host"});
  Desc a_other_help("hana_a", "Other.", {"host", "port"});
  Desc a_other_labels("hana_a", "A.", {"host"});
  Desc bad("hana-a", "Bad.", {});
  Desc b("hana_b", "B.", {});

  struct Case {
    std::vector<const Desc*> descs;
    std::string error;  // empty: accepted
  } cases[] = {
      {{&a, &a, &a, &a_reordered, &b}, ""},
      {{&a, &bad},
       "descriptor Desc{fqName: \"hana-a\", help: \"Bad.\", constLabels: {}, variableLabels: {}} "
       "is invalid: \"hana-a\" is not a valid metric name"},
      {{&a, &a_other_help},
       "descriptors reported by collector have inconsistent label names or help strings for the "
       "same fully-qualified name, offender is Desc{fqName: \"hana_a\", help: \"Other.\", "
       "constLabels: {}, variableLabels: {host,port}}"},
      {{&a, &a_other_labels},
       "descriptors reported by collector have inconsistent label names or help strings for the "
       "same fully-qualified name, offender is Desc{fqName: \"hana_a\", help: \"A.\", "
       "constLabels: {}, variableLabels: {host}}"},
      {{}, ""},  // describes nothing: accepted unchecked
  };
  for (const auto& c : cases) {
    // A new registry for each case, so a refusal can only come from the descriptors within one
    // collector.
    Registry r;
    Status s = r.Register(Describing(c.descs));
    EXPECT_EQ(s.message(), c.error);
    EXPECT_EQ(s.ok(), c.error.empty());
  }
}

TEST(Register, ClashesWithEarlierCollectors) {
  Desc a("hana_a", "A.", {});
  Desc a_other("hana_a", "Other.", {});
  Desc b("hana_b", "B.", {});
  Registry r;
  auto first = Describing({&a, &b});
  ASSERT_TRUE(r.Register(first).ok());
  EXPECT_EQ(r.Register(first).message(), "duplicate metrics collector registration attempted");
  // The same descriptors in reverse order from another object still count as the same collector:
  // what identifies it is the set of descriptors, not their order or the pointer.
  EXPECT_EQ(r.Register(Describing({&b, &a})).message(),
            "duplicate metrics collector registration attempted");
  // Sharing one of two descriptors does not make it the same collector, so it is refused with a
  // different text, for the descriptor that is already taken.
  EXPECT_NE(r.Register(Describing({&a})).message().find("already exists"), std::string::npos);
  // The name is known but the help differs, which is reported as an inconsistency and not as a
  // duplicate.
  EXPECT_NE(r.Register(Describing({&a_other})).message().find("a previously registered"),
            std::string::npos);
  EXPECT_FALSE(r.Register(nullptr).ok());
  // The refusals left nothing behind: a new name still registers.
  Desc c("hana_c", "C.", {});
  EXPECT_TRUE(r.Register(Describing({&c})).ok());
}

TEST(Register, DescribeThatThrowsIsRefused) {
  struct Throws final : Collector {
    // The exception must not leave Register; it comes back as a failed status carrying its text.
    void Describe(DescSink&) override { throw std::runtime_error("boom"); }
    void Collect(MetricSink&) override {}
  };
  Registry r;
  EXPECT_EQ(r.Register(std::make_shared<Throws>()).message(),
            "describing the collector failed: boom");
}

// One stream exercising every check: the errors come in arrival order (duplicates
// included), refused samples are left out, the rest is sorted.
TEST(Gather, ChecksSortsAndKeepsErrorsInArrivalOrder) {
  // Samples give their values in this declared order, path then host, while families and error
  // texts list labels by name. {"/b", "h2"} therefore comes out as host h2, path /b.
  Desc disks("hana_disks", "Disk size.", {"path", "host"});  // not in name order
  Desc disks_help("hana_disks", "Other help.", {"path", "host"});
  Desc bad("hana bad", "x", {});
  Desc upper("Z_first", "Sorts before lower case.", {});
  Desc lonely("hana_lonely", "Only refused samples.", {"a"});
  // Same name and help with one more label. Gather takes such samples into the same family,
  // although Register refuses descriptors that differ this way.
  Desc wide("hana_disks", "Disk size.", {"path", "host", "zone"});

  Registry r;
  ASSERT_TRUE(r.Register(Emitting([&](MetricSink& s) {
                 s.Send(Make(disks, kG, 3, {"/b", "h2"}));
                 s.Send(Make(disks, kG, 1, {"/a", "h2"}));
                 s.Send(Make(bad, kG, 1, {}));                   // 1: invalid descriptor
                 s.Send(Make(disks_help, kG, 9, {"/c", "h1"}));  // 2: help
                 s.Send(Make(disks, kC, 9, {"/d", "h1"}));       // 3: kind
                 s.Send(Make(disks, kG, 7, {"/a", "h2"}));       // 4: duplicate
                 s.Send(Make(lonely, kG, 1, {"\xff"}));          // 5: not UTF-8
                 s.Send(Make(disks, kG, 1, {"/x"}));             // 6: label count
                 s.Send(Make(upper, kC, 0.5, {}));
                 s.Send(Make(wide, kG, 5, {"/0", "h0", "z"}));
                 s.Send(Make(disks, kG, 2, {"/a", "h1"}));
                 s.Send(Sample{});  // 7: no descriptor
               })).ok());
  Gathered g = r.Gather();
  // Twelve samples are sent and seven refused, which leaves four for hana_disks and one for
  // Z_first.
  ASSERT_EQ(g.errors.size(), 7u);
  EXPECT_EQ(g.errors[0], "\"hana bad\" is not a valid metric name");
  // The first accepted sample of a name sets its help and kind; later ones are measured against
  // it, so here "Disk size." is the help that should have been used.
  EXPECT_EQ(g.errors[1],
            "collected metric hana_disks label:{name:\"host\" value:\"h1\"} label:{name:\"path\" "
            "value:\"/c\"} gauge:{value:9} has help \"Other help.\" but should have \"Disk "
            "size.\"");
  EXPECT_EQ(g.errors[2],
            "collected metric hana_disks label:{name:\"host\" value:\"h1\"} label:{name:\"path\" "
            "value:\"/d\"} counter:{value:9} should be a Gauge");
  EXPECT_EQ(g.errors[3],
            "collected metric \"hana_disks\" { label:{name:\"host\" value:\"h2\"} "
            "label:{name:\"path\" value:\"/a\"} gauge:{value:7}} was collected before with the "
            "same name and label values");
  EXPECT_EQ(g.errors[4],
            "collected metric \"hana_lonely\" { label:{name:\"a\" value:\"\\xff\"} "
            "gauge:{value:1}} has a label named \"a\" whose value is not utf8: \"\\xff\"");
  // Only the count part is compared; the rest of the text is left open.
  EXPECT_NE(g.errors[5].find("inconsistent label cardinality: expected 2 label values but got 1"),
            std::string::npos);
  EXPECT_EQ(g.errors[6], "collected metric has no descriptor");

  // "Z_first" sorts before "hana_disks" (byte order); "hana_lonely" is empty and left out.
  ASSERT_EQ(g.families.size(), 2u);
  // In ASCII "Z" is 5a and "h" is 68, so upper case comes first.
  EXPECT_EQ(g.families[0].name, "Z_first");
  EXPECT_EQ(g.families[0].type, kC);
  const Family& f = g.families[1];
  EXPECT_EQ(f.name, "hana_disks");
  EXPECT_EQ(f.help, "Disk size.");
  ASSERT_EQ(f.series.size(), 4u);
  // Two-label series first, by host then path; the three-label series last.
  std::vector<std::vector<std::string>> values;
  // Values are read back through the family, which pairs each series with its own list of label
  // names; the series here do not all have the same number of labels.
  for (const auto& s : f.series) values.push_back(f.ValuesOf(s));
  EXPECT_EQ(values, (std::vector<std::vector<std::string>>{
                        {"h1", "/a"}, {"h2", "/a"}, {"h2", "/b"}, {"h0", "/0", "z"}}));
  EXPECT_EQ(f.NamesOf(f.series[0]), (std::vector<std::string>{"host", "path"}));
  EXPECT_EQ(f.NamesOf(f.series[3]), (std::vector<std::string>{"host", "path", "zone"}));
  EXPECT_EQ(f.series[1].value, 1);  // the first of the duplicates stays
}

TEST(Gather, ErrorText) {
  Gathered g;
  EXPECT_EQ(g.ErrorText(), "");
  g.errors = {"one"};
  // A single error is returned bare; the count and the list appear from two errors on.
  EXPECT_EQ(g.ErrorText(), "one");
  g.errors = {"one", "two"};
  EXPECT_EQ(g.ErrorText(), "2 error(s) occurred:\n* one\n* two");
}

// Writers that hold a shared lock while they send, as collector threads sharing one
// database connection do, and far more samples than the queue has room for.
TEST(Gather, ManyCollectorThreadsBehindOneLockNeverDeadlock) {
  Desc d("hana_x", "X.", {"i"});
  Registry r;
  ASSERT_TRUE(r.Register(Emitting([&](MetricSink& s) {
                 // Lives in the lambda's frame and is used by the threads by reference, so they
                 // must all be joined before the lambda returns.
                 std::mutex connection;
                 std::vector<std::thread> ts;
                 for (int t = 0; t < 8; ++t) {
                   ts.emplace_back([&, t] {
                     for (int i = 0; i < 5000; ++i) {
                       // Held across Send on purpose. A Send waiting for room in the queue keeps
                       // the lock, and the other seven threads stall behind it, so the gathering
                       // side has to go on draining without waiting for any other writer.
                       std::lock_guard lock(connection);
                       // The label is unique over all threads: thread 0 ends at 4999 and thread 1
                       // starts at 5000. That gives 8 * 5000 = 40000 series with no duplicates, so
                       // any lost sample shows in the count.
                       s.Send(Make(d, kG, i, {std::to_string(t * 5000 + i)}));
                     }
                   });
                 }
                 for (auto& t : ts) t.join();
               })).ok());
  Gathered g = r.Gather();
  EXPECT_TRUE(g.ok()) << g.ErrorText();
  ASSERT_EQ(g.families.size(), 1u);
  EXPECT_EQ(g.families[0].series.size(), 40000u);
}

// Several collectors in one registry are collected side by side; each one's samples
// and failures are kept.
TEST(Gather, SeveralCollectorsSideBySide) {
  Desc a("hana_a", "A.", {"i"}), b("hana_b", "B.", {"i"}), c("hana_c", "C.", {"i"});
  Registry r;
  for (const Desc* d : {&a, &b, &c}) {
    // d is captured by value because the collector runs long after this loop iteration has ended;
    // a reference to the loop variable would dangle.
    ASSERT_TRUE(r.Register(Emitting([d](MetricSink& s) {
                   for (int i = 0; i < 3000; ++i) s.Send(Make(*d, kG, i, {std::to_string(i)}));
                   // Thrown after all 3000 samples were sent: they must still be counted, and the
                   // other two collectors must not notice.
                   if (d->fq_name() == "hana_c") throw std::runtime_error("lost");
                 })).ok());
  }
  Gathered g = r.Gather();
  EXPECT_EQ(g.errors, std::vector<std::string>{"collecting failed: lost"});
  ASSERT_EQ(g.families.size(), 3u);
  for (const Family& f : g.families) EXPECT_EQ(f.series.size(), 3000u) << f.name;
}

// Collect and Describe run on pooled threads: a collector that gathers another
// registry from inside Collect, and many such gatherings side by side, all finish.
TEST(Gather, NestedAndConcurrentGatheringsOnPooledThreads) {
  Desc inner_d("hana_inner", "Inner.", {"i"});
  Registry inner;
  ASSERT_TRUE(inner
                  .Register(Emitting([&](MetricSink& s) {
                    for (int i = 0; i < 3000; ++i)
                      s.Send(Make(inner_d, kG, i, {std::to_string(i)}));
                  }))
                  .ok());
  Desc outer_d("hana_outer", "Outer.", {});
  Registry outer;
  ASSERT_TRUE(outer
                  .Register(Emitting([&](MetricSink& s) {
                    // Keeps the outer collection's thread occupied until the inner gathering is
                    // done. If the pool could not supply further threads, enough outer collections
                    // at once would wait for each other forever.
                    Gathered g = inner.Gather();
                    // Carries the number of inner series out as the sample's value, so the final
                    // check for 3000 also shows that each nested gathering was complete.
                    s.Send(Make(outer_d, kG, static_cast<double>(g.families[0].series.size()), {}));
                  }))
                  .ok());
  std::vector<std::thread> ts;
  // Sized before the threads start and never resized; each thread writes its own element, so no
  // lock is needed.
  std::vector<double> seen(16, 0);
  for (size_t t = 0; t < seen.size(); ++t) {
    ts.emplace_back([&, t] {
      for (int round = 0; round < 3; ++round) {
        Gathered g = outer.Gather();
        // at() throws on an empty result instead of reading past the end.
        seen[t] = g.families.at(0).series.at(0).value;
      }
    });
  }
  for (auto& t : ts) t.join();
  for (double v : seen) EXPECT_EQ(v, 3000);
}

TEST(Gather, CollectThatThrowsIsReportedAndOthersStillCount) {
  Desc d("hana_x", "X.", {});
  Registry r;
  ASSERT_TRUE(r.Register(Emitting([&](MetricSink& s) {
                 s.Send(Make(d, kG, 1, {}));
                 throw std::runtime_error("lost");
               })).ok());
  Gathered g = r.Gather();
  // The exception becomes an error text, and the sample sent before it still forms a family.
  EXPECT_EQ(g.errors, std::vector<std::string>{"collecting failed: lost"});
  EXPECT_EQ(g.families.size(), 1u);
}

TEST(GatherAllTest, MergesPrefixesAndChecksAcrossRegistries) {
  Desc shared("hana_shared", "Shared.", {"k"});
  Desc shared_help("hana_shared", "Different.", {"k"});
  Desc only1("a_only", "One.", {});
  Desc only2("z_only", "Two.", {});
  Desc typed("hana_typed", "T.", {});
  Desc dup("hana_dup", "D.", {});

  Registry r1, r2, r3;
  ASSERT_TRUE(r1.Register(Emitting([&](MetricSink& s) {
                  s.Send(Make(shared, kG, 1, {"b"}));
                  s.Send(Make(only1, kG, 1, {}));
                  s.Send(Make(typed, kG, 1, {}));
                }))
                  .ok());
  ASSERT_TRUE(r2.Register(Emitting([&](MetricSink& s) {
                  s.Send(Make(shared, kG, 2, {"a"}));
                  s.Send(Make(shared, kG, 3, {"b"}));  // already gathered by #1
                  s.Send(Make(only2, kG, 1, {}));
                  // Registry #1 has this name as a gauge. Each registry is consistent by itself,
                  // so the conflict appears only when they are merged.
                  s.Send(Make(typed, kC, 1, {}));
                  s.Send(Make(dup, kG, 1, {}));
                  // A duplicate within one registry, found by that registry's own gathering; this
                  // is why its error carries the "[from Gatherer #2]" prefix and those found while
                  // merging do not.
                  s.Send(Make(dup, kG, 2, {}));
                }))
                  .ok());
  ASSERT_TRUE(
      r3.Register(Emitting([&](MetricSink& s) { s.Send(Make(shared_help, kG, 4, {"c"})); })).ok());
  // The order matters: the first registry to bring a family sets its help and type, and on equal
  // label values its series is the one kept.
  std::vector<Registry*> gatherers{&r1, &r2, &r3};
  Gathered g = GatherAll(gatherers);
  // The error from #2's own gathering comes before those found while merging its families, and the
  // help conflict with #3 comes last.
  EXPECT_EQ(g.errors,
            (std::vector<std::string>{
                "[from Gatherer #2] collected metric \"hana_dup\" { gauge:{value:2}} was collected "
                "before with the same name and label values",
                "collected metric \"hana_shared\" { label:{name:\"k\" value:\"b\"} "
                "gauge:{value:3}} was collected before with the same name and label values",
                "gathered metric family hana_typed has type COUNTER but should have GAUGE",
                "gathered metric family hana_shared has help \"Different.\" but should have "
                "\"Shared.\"",
            }));
  std::vector<std::string> names;
  for (const auto& f : g.families) names.push_back(f.name);
  EXPECT_EQ(names, (std::vector<std::string>{"a_only", "hana_dup", "hana_shared", "hana_typed",
                                             "z_only"}));
  // Holds "a" from #2 and "b" from #1. The "c" from #3 is absent because the differing help
  // excludes that registry's whole family.
  const Family& s = g.families[2];
  ASSERT_EQ(s.series.size(), 2u);
  EXPECT_EQ(s.ValuesOf(s.series[0]), std::vector<std::string>{"a"});
  EXPECT_EQ(s.series[1].value, 1);  // registry #1's series wins
}

TEST(DefaultRegistryTest, ConcurrentGatheringsOfProcessMetrics) {
  std::vector<std::thread> ts;
  std::vector<Gathered> results(6);
  for (size_t i = 0; i < results.size(); ++i) {
    // All six threads gather from the default registry at once, each writing its own element of
    // results.
    ts.emplace_back([&, i] { results[i] = DefaultRegistry().Gather(); });
  }
  for (auto& t : ts) t.join();
  for (const auto& g : results) {
    EXPECT_TRUE(g.ok()) << g.ErrorText();
    // Expects the nine process metrics and nothing else, so a test in this binary that added a
    // collector to the default registry would break this count.
    ASSERT_EQ(g.families.size(), 9u);
    EXPECT_EQ(g.families[0].name, "process_cpu_seconds_total");
  }
}

}  // namespace
}  // namespace moltrix::metrics

namespace moltrix::metrics {
namespace {

// Sorting makes use of runs in the arrival order; whatever the runs, the result is the
// order of label values, then arrival, with the later duplicates taken out.
TEST(SortSeriesTest, AnyArrivalOrderGivesTheOneSortedOrder) {
  const int n = 1000;
  // Builds the sort keys in arrival order. The patterns differ in how many rising runs they
  // contain, from a single one to a new run at almost every element.
  auto keys = [&](const std::string& pattern) {
    std::vector<int> k(n);
    for (int i = 0; i < n; ++i) {
      if (pattern == "sorted") k[i] = i;
      // First the even numbers 0, 2, ... 998, then from i = 500 the odd ones 1, 3, ... 999: two
      // rising runs that interleave completely when merged.
      if (pattern == "two runs") k[i] = (i * 2) % n + (i * 2 >= n ? 1 : 0);
      // Runs start at i = 0, 334 and 668 with the keys 0, 1 and 2 and rise in steps of 3.
      if (pattern == "three runs") k[i] = (i % 334) * 3 + i / 334;
      // Each run has 30 keys, 0, 100, ... 2900, and the next starts again one higher.
      if (pattern == "many short runs") k[i] = (i % 30) * 100 + i / 30;
      if (pattern == "reversed") k[i] = n - i;
      // Only 613 different keys exist for 1000 series, so 387 of them are duplicates, spread far
      // apart.
      if (pattern == "scattered, with repeats") k[i] = static_cast<int>((i * 7919u) % 613);
      // Each key comes three times in a row, except the last: i = 999 gives 333 once. That leaves
      // 334 series and 666 duplicates.
      if (pattern == "sorted, with repeats") k[i] = i / 3;
    }
    return k;
  };
  for (const std::string pattern :
       {"sorted", "two runs", "three runs", "many short runs", "reversed",
        "scattered, with repeats", "sorted, with repeats"}) {
    SCOPED_TRACE(pattern);
    const std::vector<int> k = keys(pattern);
    Family f;
    f.label_names = {{"k"}};
    std::vector<std::pair<std::string, uint32_t>> want;
    for (int i = 0; i < n; ++i) {
      char text[16];
      // Zero padding makes byte order equal to number order: "000099" sorts before "000100", while
      // "99" would sort after "100".
      std::snprintf(text, sizeof text, "%06d", k[i]);
      const std::vector<std::string> values = {text};
      f.AddSeries(i, 0, static_cast<uint32_t>(i), values);
      want.emplace_back(text, i);
    }
    // Pairs compare by text and then by arrival number, which is exactly the order SortSeries has
    // to produce.
    std::sort(want.begin(), want.end());
    std::vector<Series> dups;
    SortSeries(f, &dups);
    std::vector<std::pair<std::string, uint32_t>> got;
    for (const Series& s : f.series) got.emplace_back(f.ValuesOf(s)[0], s.order);
    std::vector<std::pair<std::string, uint32_t>> kept, dropped;
    // Among equal texts the earliest arrival sorts first and is kept; each later one equals its
    // predecessor and is dropped. Three equal keys give one kept and two dropped.
    for (size_t i = 0; i < want.size(); ++i) {
      (i > 0 && want[i].first == want[i - 1].first ? dropped : kept).push_back(want[i]);
    }
    EXPECT_EQ(got, kept);
    ASSERT_EQ(dups.size(), dropped.size());
    // The duplicates are expected in sorted order too, by label value and then arrival, not in the
    // order in which they arrived.
    for (size_t i = 0; i < dups.size(); ++i) EXPECT_EQ(dups[i].order, dropped[i].second);
  }
}

}  // namespace
}  // namespace moltrix::metrics
