// The records shared with the platform's services. Plain data with defaults;
// every record owns its lists and maps.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shared_types/constants.h"
#include "support/ordered_map.h"
#include "support/timestamp.h"

namespace kv {

using Text = std::string;
using NullableText = std::optional<std::string>;
using NullableDateTime = std::optional<Timestamp>;

// One commit drawn at random from an author's history.
struct SampledCommit {
  Text sha;
  // Kept as the text given, unlike the NullableDateTime times of AuthorStats.
  Text at;  // timestamp text
  friend bool operator==(const SampledCommit&, const SampledCommit&) = default;
};

// The statistics of one commit author (one e-mail address) in one repository.
struct AuthorStats {
  NullableText github_handle;
  // Defaults to false and is set apart from github_handle; nothing in these records ties the two
  // together.
  bool github_handle_resolved = false;
  // The counts are unsigned 64-bit and start at zero, as the test checks.
  std::uint64_t lines_added = 0;
  std::uint64_t lines_removed = 0;
  std::uint64_t commit_count = 0;
  NullableDateTime first_commit_at;
  NullableDateTime last_commit_at;
  // Plain text that starts at UNVERIFIED; a value outside constants::ConfidenceTier is carried
  // unchanged.
  Text confidence_tier{constants::ConfidenceTier::UNVERIFIED};
  NullableText author_email;
  NullableText first_commit_sha;
  NullableText last_commit_sha;
  std::vector<SampledCommit> sample_commits;
  // Owned by each record, so filling one instance's map or sample list never touches another's.
  OrderedMap<std::uint64_t> language_breakdown;

  // Defaulted equality compares every member, the lists and the map included, so any difference in
  // them makes two stats unequal.
  friend bool operator==(const AuthorStats&, const AuthorStats&) = default;
};

// The envelope every platform endpoint answers with.
struct Output {
  // Plain text; the values this program names are in constants::OutputStatus.
  Text output_status;
  Text output_message;
  // Starts as an empty JSON object rather than null; ordered_json keeps the keys in the order they
  // were inserted.
  nlohmann::ordered_json output_details = nlohmann::ordered_json::object();

  friend bool operator==(const Output&, const Output&) = default;
};

struct Dev {
  NullableText id;
  std::vector<Text> verified_github_handles;
  NullableText primary_email;
  // A new Dev starts active; the value is plain text from constants::DevStatus.
  Text status{constants::DevStatus::ACTIVE};
  NullableDateTime created_at;
  std::vector<Text> known_commit_emails;
  std::vector<Text> known_signup_ips;
  std::vector<Text> signup_ip_flags;
  // identity_map and the text lists start empty and belong to each Dev.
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
  // Defaults to true, while auto_cleared_by_ai defaults to false.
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

// Each part is optional, so a part that was not given differs from one given as 0.0; a default
// breakdown equals ScoreBreakdown{}.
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
  // Unlike Output::output_details, this defaults to JSON null, for which is_null() is true.
  nlohmann::ordered_json skill_breakdown = nullptr;  // a JSON object, or null

  friend bool operator==(const DevGrade&, const DevGrade&) = default;
};

}  // namespace kv
