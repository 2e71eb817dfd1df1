// The records shared with the platform's services. Plain data with defaults;
// every record owns its lists and maps.
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "shared_types/constants.h"
#include "support/timestamp.h"

namespace kv {

using Text = std::string;
using NullableText = std::optional<std::string>;
using NullableDateTime = std::optional<Timestamp>;

// A map that keeps the order in which its keys were first set.
template <typename Value>
class OrderedMap {
 public:
  using Entry = std::pair<std::string, Value>;

  OrderedMap() = default;
  OrderedMap(const OrderedMap& other) : entries_(other.entries_) { index_if_large(); }
  OrderedMap& operator=(const OrderedMap& other) {
    entries_ = other.entries_;
    index_.reset();
    index_if_large();
    return *this;
  }
  OrderedMap(OrderedMap&&) noexcept = default;
  OrderedMap& operator=(OrderedMap&&) noexcept = default;

  Value* find(std::string_view key) {
    if (!index_) {
      for (auto& entry : entries_) {
        if (entry.first == key) return &entry.second;
      }
      return nullptr;
    }
    const auto it = index_->find(std::string(key));
    return it == index_->end() ? nullptr : &entries_[it->second].second;
  }
  const Value* find(std::string_view key) const { return const_cast<OrderedMap*>(this)->find(key); }
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  // Sets `key`, keeping its place when it is already there.
  void set(std::string key, Value value) {
    if (Value* existing = find(key)) {
      *existing = std::move(value);
      return;
    }
    entries_.emplace_back(std::move(key), std::move(value));
    if (index_) {
      index_->emplace(entries_.back().first, entries_.size() - 1);
    } else {
      index_if_large();
    }
  }
  void reserve(std::size_t size) { entries_.reserve(size); }
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }
  const std::vector<Entry>& entries() const { return entries_; }
  friend bool operator==(const OrderedMap& a, const OrderedMap& b) { return a.entries_ == b.entries_; }

 private:
  // A few keys are found fastest in order, and cost no index: an analysis
  // keeps one map per author.
  static constexpr std::size_t kSearchedInOrder = 16;
  void index_if_large() {
    if (entries_.size() <= kSearchedInOrder) return;
    index_ = std::make_unique<std::unordered_map<std::string, std::size_t>>();
    for (std::size_t i = 0; i < entries_.size(); ++i) index_->emplace(entries_[i].first, i);
  }

  std::vector<Entry> entries_;
  std::unique_ptr<std::unordered_map<std::string, std::size_t>> index_;  // past kSearchedInOrder keys
};

// One commit drawn at random from an author's history.
struct SampledCommit {
  Text sha;
  Text at;  // timestamp text
  friend bool operator==(const SampledCommit&, const SampledCommit&) = default;
};

// The statistics of one commit author (one e-mail address) in one repository.
struct AuthorStats {
  NullableText github_handle;
  bool github_handle_resolved = false;
  std::uint64_t lines_added = 0;
  std::uint64_t lines_removed = 0;
  std::uint64_t commit_count = 0;
  NullableDateTime first_commit_at;
  NullableDateTime last_commit_at;
  Text confidence_tier{constants::ConfidenceTier::UNVERIFIED};
  NullableText author_email;
  NullableText first_commit_sha;
  NullableText last_commit_sha;
  std::vector<SampledCommit> sample_commits;
  OrderedMap<std::uint64_t> language_breakdown;

  friend bool operator==(const AuthorStats&, const AuthorStats&) = default;
};

// The envelope every platform endpoint answers with.
struct Output {
  Text output_status;
  Text output_message;
  nlohmann::ordered_json output_details = nlohmann::ordered_json::object();

  friend bool operator==(const Output&, const Output&) = default;
};

struct Dev {
  NullableText id;
  std::vector<Text> verified_github_handles;
  NullableText primary_email;
  Text status{constants::DevStatus::ACTIVE};
  NullableDateTime created_at;
  std::vector<Text> known_commit_emails;
  std::vector<Text> known_signup_ips;
  std::vector<Text> signup_ip_flags;
  OrderedMap<Text> identity_map;

  friend bool operator==(const Dev&, const Dev&) = default;
};

struct Project {
  NullableText id;
  NullableText dev_id;
  NullableText repo_url;
  NullableText display_name;
  NullableDateTime added_at;
  NullableText latest_analysis_run_id;

  friend bool operator==(const Project&, const Project&) = default;
};

struct AnalysisRun {
  NullableText id;
  NullableText project_id;
  NullableDateTime triggered_at;
  Text status{constants::AnalysisRunStatus::PENDING};
  NullableText graphify_output_ref;
  NullableText readme_snapshot_ref;
  NullableText contribution_report_id;
  std::vector<Text> consistency_flags;
  NullableText reviewed_by;
  NullableDateTime reviewed_at;
  NullableText review_note;
  bool used_platform_ai_key = true;
  bool auto_cleared_by_ai = false;
  NullableText ai_triage_note;
  std::vector<Text> ai_checks_completed;

  friend bool operator==(const AnalysisRun&, const AnalysisRun&) = default;
};

struct ContributionReport {
  NullableText id;
  NullableText analysis_run_id;
  std::vector<AuthorStats> per_author_stats;
  std::vector<Text> detected_frameworks;

  friend bool operator==(const ContributionReport&, const ContributionReport&) = default;
};

struct ScoreBreakdown {
  std::optional<double> verified_third_party_contribution;
  std::optional<double> solo_repo_contribution;
  std::optional<double> structural_quality;
  std::optional<double> readme_consistency_modifier;
  std::optional<double> recency_and_breadth;

  friend bool operator==(const ScoreBreakdown&, const ScoreBreakdown&) = default;
};

struct Grade {
  NullableText id;
  NullableText project_id;
  NullableText analysis_run_id;
  ScoreBreakdown score_breakdown;
  NullableDateTime computed_at;
  NullableText rubric_version;

  friend bool operator==(const Grade&, const Grade&) = default;
};

struct DevGrade {
  NullableText dev_id;
  std::vector<Text> computed_from_project_grades;
  NullableText overall_summary;
  ScoreBreakdown average_score_breakdown;
  NullableDateTime computed_at;
  NullableText rubric_version;
  nlohmann::ordered_json skill_breakdown = nullptr;  // a JSON object, or null

  friend bool operator==(const DevGrade&, const DevGrade&) = default;
};

}  // namespace kv
