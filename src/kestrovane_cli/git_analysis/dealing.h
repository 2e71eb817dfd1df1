// How the listed commits of a parallel analysis are dealt to its workers,
// and where each worker's commits stand in the whole list.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "kestrovane_cli/git_analysis/git_log_parser.h"

namespace kv {

// How the commits of one list are dealt to `shares` workers: in runs of
// `run` neighbours, a run to each share in a round, the shares taking their
// turns forward in one round and backward in the next (0 1 1 0 0 1 ...), so
// that a cost growing along the history falls evenly on them. Only the last
// run may be shorter.
//
// Long runs matter: git, like the single run, then shows commits whose trees
// it has just read, where a worker given every other commit would unpack
// every tree again.
struct Dealing {
  std::size_t shares = 1;
  std::size_t run = 1;

  // Runs as long as they can be with this many rounds for each share.
  static constexpr std::size_t kRounds = 16;
  static Dealing over(std::size_t total, std::size_t shares) {
    return {.shares = shares, .run = std::max<std::size_t>(1, (total + shares * kRounds - 1) / (shares * kRounds))};
  }

  std::size_t share_of(std::size_t position) const {
    const std::size_t turn = position / run;
    return in_round(turn / shares, turn % shares);
  }
  // The position in the whole list of the index-th commit dealt to `share`.
  std::size_t position_of(std::size_t share, std::size_t index) const {
    const std::size_t round = index / run;
    return (round * shares + in_round(round, share)) * run + index % run;
  }

 private:
  // The share that takes the turn `slot` of `round`, and back again.
  std::size_t in_round(std::size_t round, std::size_t slot) const { return round % 2 == 0 ? slot : shares - 1 - slot; }
};

// The commits dealt to one share, given to git one SHA a line in the order
// of the whole list: git is to list exactly those, in that order. A commit
// listed out of turn is an AnalysisError as its header is read.
class DealtShare : public CommitPositions {
 public:
  // `given` must live as long as this, and so must `positions` when given:
  // then the dealt list is part of the whole, and positions[i] is where its
  // i-th commit stands in the whole.
  DealtShare(std::string_view given, Dealing dealing, std::size_t share,
             const std::vector<std::uint32_t>* positions = nullptr)
      : given_(given), dealing_(dealing), share_(share), positions_(positions) {}

  std::size_t position_of(std::size_t index, std::string_view sha) override;
  // Once git has ended: throws AnalysisError unless it listed them all.
  void check_all_listed() const;

 private:
  std::string_view given_;
  std::size_t given_at_ = 0;  // the next expected SHA's line
  std::uint64_t listed_ = 0;
  Dealing dealing_;
  std::size_t share_;
  const std::vector<std::uint32_t>* positions_;
};

// Where each commit that a parser reads stands, given in advance: the
// index-th commit read stands at positions[index].
class ListedPositions : public CommitPositions {
 public:
  std::vector<std::uint32_t> positions;
  std::size_t position_of(std::size_t index, std::string_view) override { return positions.at(index); }
};

}  // namespace kv
