/*
 * Replays JSON cases against one collector and compares what it sends with the expected text. For
 * each case, RunCaseFile wraps the collector's catalogue query in a one-statement fixture, starts
 * a fresh simulator on it, opens a database handle and lets the scraper write into a
 * RecordingSink. The recorded samples are then checked twice, as text lines in sending order and
 * as structures against the descriptor list, before the returned status is judged.
 */
#include "scrape_cases.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>

#include "base/format.h"
#include "collector/catalogue.h"
#include "hdb/db.h"
#include "simulator.h"

namespace moltrix::testing {

void RecordingSink::Send(metrics::Sample sample) {
  std::lock_guard lock(mu_);
  samples_.push_back(std::move(sample));
}

std::vector<metrics::Sample> RecordingSink::Samples() const {
  std::lock_guard lock(mu_);
  return samples_;
}

std::vector<std::string> RecordingSink::Lines() const {
  std::vector<std::string> lines;
  // Samples() hands back a copy made under the lock, so formatting runs unlocked. Holding mu_ here
  // as well would deadlock, since std::mutex is not recursive.
  for (const metrics::Sample& s : Samples()) lines.push_back(SampleText(s));
  return lines;
}

std::string SampleText(const metrics::Sample& sample) {
  std::string text = sample.type == metrics::ValueType::kCounter ? "counter " : "gauge ";
  text += sample.desc->fq_name();
  const auto& names = sample.desc->variable_labels();
  if (!names.empty()) {
    text += '{';
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (i > 0) text += ',';
      // A label without a value is written as "?": names a and b with the single value 1 give
      // {a="1",b="?"}, so the mismatch shows in the text instead of reading past the end.
      text +=
          names[i] + "=\"" + (i < sample.label_values.size() ? sample.label_values[i] : "?") + '"';
    }
    text += '}';
  }
  text += ' ';
  AppendDouble(text, sample.value);
  return text;
}

const collector::Scraper& ScraperNamed(std::string_view name) {
  for (const collector::Scraper* s : collector::Scrapers()) {
    if (s->Name() == name) return *s;
  }
  ADD_FAILURE() << "no collector " << name;
  // ADD_FAILURE does not leave the function, and a reference must be returned, so the first
  // collector stands in; the list must not be empty.
  return *collector::Scrapers().front();
}

std::string_view QueryOf(std::string_view name) {
  for (const collector::CatalogueEntry* e : collector::Catalogue()) {
    if (e->scraper->Name() == name) return e->query;
  }
  ADD_FAILURE() << "no collector " << name;
  return {};
}

void RunCaseFile(std::string_view collector_name) {
  const std::string path = FixtureDir() + "/collectors/" + std::string(collector_name) + ".json";
  std::ifstream in(path);
  ASSERT_TRUE(in) << "cannot read " << path;
  const nlohmann::json file = nlohmann::json::parse(in);
  const collector::Scraper& scraper = ScraperNamed(collector_name);

  for (const nlohmann::json& c : file.at("cases")) {
    const std::string name = c.at("name");
    SCOPED_TRACE("case: " + name);
    // The SQL comes from the catalogue, so case files never repeat the query.
    nlohmann::json statement = {{"sql", std::string(QueryOf(collector_name))}};
    if (c.contains("query_error")) {
      statement["error"] = c["query_error"];
    } else {
      // A case's columns replace the file's list whole; nothing is merged.
      statement["columns"] = c.contains("columns") ? c["columns"] : file.at("columns");
      statement["rows"] = c.value("rows", nlohmann::json::array());
      if (c.contains("fetch_error_after")) statement["fetch_error_after"] = c["fetch_error_after"];
    }
    // The extra braces matter: "users" and "statements" each become an array holding one object.
    const nlohmann::json fixture = {
        {"users", {{{"name", kUser}, {"password", kPassword}}}},
        {"statements", {statement}},
    };
    std::string error;
    auto sim = Simulator::Start(fixture.dump(2), &error);
    ASSERT_NE(sim, nullptr) << error;

    const DatabaseConfig cfg = sim->Config(kUser, kPassword);
    auto db = hdb::Db::Open("hdb://" + cfg.User + ":" + cfg.Password + "@" + cfg.Host + ":" +
                            cfg.Port + "?timeout=5");
    ASSERT_TRUE(db.ok()) << db.status().message();
    (*db)->SetMaxOpenConns(1);

    RecordingSink sink;
    // The status is kept until the samples are compared, so a case expecting an error also pins
    // what was sent before it.
    const Status status = scraper.Scrape(**db, sink);
    (*db)->Close().IgnoreError();

    std::vector<std::string> want;
    for (const auto& line : c.value("samples", nlohmann::json::array())) want.push_back(line);
    EXPECT_EQ(sink.Lines(), want);
    // Every sample is of a family the descriptor list names, with the kind it names.
    const std::vector<collector::DescriptorInfo> all = collector::AllDescriptors();
    for (const metrics::Sample& sample : sink.Samples()) {
      // Matches on the descriptor pointer, not on the family name.
      auto listed = std::find_if(all.begin(), all.end(), [&](const collector::DescriptorInfo& d) {
        return d.desc == sample.desc;
      });
      // Must stop here when nothing matched, because the next lines dereference the iterator.
      ASSERT_NE(listed, all.end()) << "unlisted: " << sample.desc->fq_name();
      EXPECT_EQ(listed->type, sample.type) << sample.desc->fq_name();
      EXPECT_EQ(listed->collector, collector_name) << sample.desc->fq_name();
    }
    if (c.contains("error")) {
      EXPECT_FALSE(status.ok());
      EXPECT_EQ(status.message(), c["error"].get<std::string>());
    } else {
      EXPECT_TRUE(status.ok()) << status.message();
    }
  }
}

}  // namespace moltrix::testing
