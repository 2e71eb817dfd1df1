/*
 * Checks the defaults of the shared records, and that each instance owns its own lists, maps and
 * optional scores, so that filling one leaves a second untouched.
 */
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
  // Filling a's map and sample list must leave b's empty, which it would not if the records shared
  // a default container.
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
  // Setting one score on first left second's breakdown equal to a freshly built one, part by part.
  EXPECT_EQ(second.score_breakdown, ScoreBreakdown{});

  const DevGrade dev_grade;
  EXPECT_TRUE(dev_grade.skill_breakdown.is_null());
  EXPECT_TRUE(dev_grade.computed_from_project_grades.empty());

  const Project project;
  EXPECT_EQ(project, Project{});
  EXPECT_FALSE(project.id || project.dev_id || project.repo_url || project.display_name || project.added_at ||
               project.latest_analysis_run_id);

  // Aggregate initialisation sets only the status and message; the details keep their default, an
  // empty object.
  const Output output{"SUCCESS", "ok"};
  EXPECT_TRUE(output.output_details.is_object() && output.output_details.empty());
}

}  // namespace
}  // namespace kv
