// Status and tier values shared with the platform's services. They are plain
// texts: records carry them as text and a value outside a set is carried
// like any other text.
#pragma once

#include <string_view>

namespace kv::constants {

namespace OutputStatus {
inline constexpr std::string_view SUCCESS = "SUCCESS";
inline constexpr std::string_view FAILURE = "FAILURE";
}  // namespace OutputStatus

namespace ConfidenceTier {
inline constexpr std::string_view VERIFIED_PR = "verified_pr";
inline constexpr std::string_view CLI_REPORTED = "cli_reported";
inline constexpr std::string_view UNVERIFIED = "unverified";
}  // namespace ConfidenceTier

namespace AnalysisRunStatus {
inline constexpr std::string_view PENDING = "pending";
inline constexpr std::string_view PROCESSING = "processing";
inline constexpr std::string_view FLAGGED_FOR_REVIEW = "flagged_for_review";
inline constexpr std::string_view COMPLETE = "complete";
inline constexpr std::string_view FAILED = "failed";
inline constexpr std::string_view REJECTED = "rejected";
}  // namespace AnalysisRunStatus

namespace DevStatus {
inline constexpr std::string_view ACTIVE = "active";
inline constexpr std::string_view SUSPENDED = "suspended";
inline constexpr std::string_view UNDER_REVIEW = "under_review";
}  // namespace DevStatus

}  // namespace kv::constants
