/*
 * Checks, header by header, that a worker's git lists exactly the SHAs it was given and in their
 * order, and maps each one to its place in the whole list. After git ends, check_all_listed
 * compares the count listed with the count of lines given.
 */
#include "kestrovane_cli/git_analysis/dealing.h"

#include <algorithm>
#include <string>

#include "kestrovane_cli/git_analysis/quoted_for_message.h"

namespace kv {

std::size_t DealtShare::position_of(std::size_t index, std::string_view sha) {
  const std::size_t end = given_.find('\n', given_at_);
  // end is npos once the given list is used up, so any further commit counts as out of turn.
  if (end == std::string_view::npos || given_.substr(given_at_, end - given_at_) != sha) {
    throw AnalysisError(
        "git listed commit " + quoted_for_message(sha) + " where " +
        (end == std::string_view::npos ? "no commit" : quoted_for_message(given_.substr(given_at_, end - given_at_))) +
        " was expected");
  }
  given_at_ = end + 1;
  ++listed_;
  const std::size_t in_list = dealing_.position_of(share_, index);
  // The dealing gives the place in the dealt list, and positions_, when set, maps that onto the
  // whole.
  return positions_ == nullptr ? in_list : positions_->at(in_list);
}

void DealtShare::check_all_listed() const {
  const auto given = static_cast<std::uint64_t>(std::count(given_.begin(), given_.end(), '\n'));
  if (listed_ != given) {
    throw AnalysisError("git listed " + std::to_string(listed_) + " of the " + std::to_string(given) +
                        " commits it was given");
  }
}

}  // namespace kv
