#include "shared_types/schemas.h"

#include <gtest/gtest.h>

namespace kv {
namespace {

TEST(Schemas, AuthorStatsDefaults) {
  AuthorStats a, b;
  EXPECT_FALSE(a.github_handle);
  EXPECT_FALSE(a.github_handle_resolved);
  EXPECT_EQ(a.lines_added + a.lines_removed + a.commit_count, 0u);
  EXPECT_FALSE(a.first_commit_at || a.last_commit_at || a.author_email || a.first_commit_sha || a.last_commit_sha);
  EXPECT_EQ(a.confidence_tier, "unverified");
  a.language_breakdown.set("Python", 1);
  a.sample_commits.push_back({"x", "y"});
  EXPECT_TRUE(b.language_breakdown.empty());
  EXPECT_TRUE(b.sample_commits.empty());
  EXPECT_NE(a, b);
}

TEST(Schemas, PlatformRecordDefaults) {
  const Dev dev;
  EXPECT_EQ(dev.status, "active");
  EXPECT_FALSE(dev.id || dev.primary_email || dev.created_at);
  EXPECT_TRUE(dev.verified_github_handles.empty() && dev.identity_map.empty() && dev.known_commit_emails.empty());

  const AnalysisRun run;
  EXPECT_EQ(run.status, "pending");
  EXPECT_TRUE(run.used_platform_ai_key);
  EXPECT_FALSE(run.auto_cleared_by_ai);
  EXPECT_TRUE(run.consistency_flags.empty() && run.ai_checks_completed.empty());
  EXPECT_FALSE(run.id || run.project_id || run.triggered_at || run.reviewed_at || run.ai_triage_note);

  Grade first, second;
  first.score_breakdown.structural_quality = 0.5;
  EXPECT_FALSE(second.score_breakdown.structural_quality);
  EXPECT_EQ(second.score_breakdown, ScoreBreakdown{});

  const DevGrade dev_grade;
  EXPECT_TRUE(dev_grade.skill_breakdown.is_null());
  EXPECT_TRUE(dev_grade.computed_from_project_grades.empty());

  const Project project;
  EXPECT_EQ(project, Project{});
  EXPECT_FALSE(project.id || project.dev_id || project.repo_url || project.display_name || project.added_at ||
               project.latest_analysis_run_id);

  const Output output{"SUCCESS", "ok"};
  EXPECT_TRUE(output.output_details.is_object() && output.output_details.empty());
}

TEST(Schemas, OrderedMapKeepsFirstPlace) {
  OrderedMap<int> map;
  map.set("b", 1);
  map.set("a", 2);
  map.set("b", 3);
  ASSERT_EQ(map.size(), 2u);
  EXPECT_EQ(map.entries()[0], (std::pair<std::string, int>{"b", 3}));
  EXPECT_EQ(*map.find("a"), 2);
  EXPECT_FALSE(map.contains("c"));
}

TEST(Schemas, OrderedMapOfManyKeysAndItsCopiesFindEveryKey) {
  for (const int size : {3, 100}) {  // searched in order, and through an index
    OrderedMap<int> map;
    for (int i = size - 1; i >= 0; --i) map.set("k" + std::to_string(i), i);
    map.set("k1", -1);
    OrderedMap<int> assigned;
    assigned = map;
    const OrderedMap<int> copied = map;
    const OrderedMap<int>* const maps[] = {&map, &assigned, &copied};
    for (const OrderedMap<int>* m : maps) {
      ASSERT_EQ(m->size(), static_cast<std::size_t>(size)) << size;
      EXPECT_EQ(m->entries().front().first, "k" + std::to_string(size - 1));
      EXPECT_EQ(*m->find("k1"), -1);
      EXPECT_EQ(*m->find("k0"), 0);
      EXPECT_FALSE(m->contains("k" + std::to_string(size)));
    }
  }
}

}  // namespace
}  // namespace kv
