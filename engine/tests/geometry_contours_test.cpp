// Splitting outlines into parts: outer contours, their holes, contours that
// draw nothing of their own, and contours that meet.
#include <trazalia/geometry/contours.h>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace trazalia::geometry;

namespace {

// Builds a closed four-corner path string; reverse visits the same corners in the opposite order,
// so the contour winds the other way under non-zero filling.
std::string square(double x, double y, double s, bool reverse = false) {
  auto n = [](double v) { return std::to_string(v); };
  if (reverse)
    return "M" + n(x) + " " + n(y) + " L" + n(x) + " " + n(y + s) + " L" + n(x + s) + " " + n(y + s) + " L" + n(x + s) + " " +
           n(y) + " Z";
  return "M" + n(x) + " " + n(y) + " L" + n(x + s) + " " + n(y) + " L" + n(x + s) + " " + n(y + s) + " L" + n(x) + " " +
         n(y + s) + " Z";
}

// Builds a circle as two half-circle arcs from (cx+r, cy) to (cx-r, cy) and back, with the
// large-arc flag set.
std::string circle(double cx, double cy, double r, bool reverse = false) {
  auto n = [](double v) { return std::to_string(v); };
  // Flipping the sweep flag turns both arcs the other way, which reverses the winding of the whole
  // circle.
  const int sweep = reverse ? 0 : 1;
  return "M" + n(cx + r) + " " + n(cy) + " A" + n(r) + " " + n(r) + " 0 1 " + std::to_string(sweep) + " " + n(cx - r) + " " +
         n(cy) + " A" + n(r) + " " + n(r) + " 0 1 " + std::to_string(sweep) + " " + n(cx + r) + " " + n(cy) + " Z";
}

// The views point into the caller's strings, so they stay valid only while this call runs.
PartsPlan plan(const std::vector<std::string>& contours, bool evenOdd, bool filled = true) {
  std::vector<std::string_view> views(contours.begin(), contours.end());
  PartsOptions o;
  o.evenOdd = evenOdd;
  o.filled = filled;
  return planParts(views, o);
}

using R = ContourRole;

// Holds the two flags together with one expected role and owner per contour.
struct Case {
  const char* name;
  std::vector<std::string> contours;
  bool evenOdd, filled;
  std::vector<R> roles;
  std::vector<int> owner;
};

}  // namespace

// Each case lists its contours in input order, and the expected roles and owners are indexed the
// same way. An outer owns itself, a hole names the outer around it, and a dropped contour gets -1.
// In the nested squares case, the 60-wide square sits inside the 80-wide hole, so it is an outer
// again, and the 10-wide hole goes to it (index 2) rather than to the 100-wide frame.
TEST(PlanParts, OuterContoursHolesAndContoursThatDrawNothing) {
  const std::vector<Case> cases = {
      {"frame, hole drawn the other way, non-zero", {square(0, 0, 20), square(5, 5, 10, true)}, false, true, {R::Outer, R::Hole}, {0, 0}},
      {"frame drawn one way, even-odd", {square(0, 0, 20), square(5, 5, 10)}, true, true, {R::Outer, R::Hole}, {0, 0}},
      {"same-way inner contour under non-zero stays filled", {square(0, 0, 20), square(5, 5, 10)}, false, true, {R::Outer, R::Dropped}, {0, -1}},
      {"three concentric circles: ring and island",
       {circle(0, 0, 30), circle(0, 0, 20), circle(0, 0, 10)}, true, true, {R::Outer, R::Hole, R::Outer}, {0, 0, 2}},
      {"island listed first still finds its place",
       {circle(0, 0, 10), circle(0, 0, 30), circle(0, 0, 20, true)}, false, true, {R::Outer, R::Outer, R::Hole}, {0, 1, 1}},
      {"two separate squares", {square(0, 0, 10), square(20, 0, 10)}, true, true, {R::Outer, R::Outer}, {0, 1}},
      {"holes go to the smallest outer around them",
       {square(0, 0, 100), square(10, 10, 80, true), square(20, 20, 60), square(30, 30, 10, true)},
       false, true, {R::Outer, R::Hole, R::Outer, R::Hole}, {0, 0, 2, 2}},
      {"without fill every contour stays, by nesting", {square(0, 0, 20), square(5, 5, 10)}, false, false, {R::Outer, R::Hole}, {0, 0}},
      {"without fill a line is a part of its own", {square(0, 0, 20), "M 30 0 L 40 10"}, false, false, {R::Outer, R::Outer}, {0, 1}},
      {"a contour of nothing draws nothing", {square(0, 0, 20), "M 5 5 L 5 5 Z"}, false, true, {R::Outer, R::Dropped}, {0, -1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PartsPlan p = plan(c.contours, c.evenOdd, c.filled);
    // No contours in these cases meet, so contact must stay false in every one of them.
    EXPECT_FALSE(p.contact);
    EXPECT_EQ(p.roles, c.roles);
    // Copies owner into a vector of int so it can be compared with the expected list whatever
    // container owner is.
    EXPECT_EQ(std::vector<int>(p.owner.begin(), p.owner.end()), c.owner);
  }
}

TEST(PlanParts, OuterContoursComeLargestFirst) {
  // The areas are 25, 400 and 100, so sorting outers by area from largest down gives indices 1, 2,
  // 0.
  const PartsPlan p = plan({square(0, 0, 5), square(10, 0, 20), square(40, 0, 10)}, false);
  EXPECT_EQ(p.outers, (std::vector<std::uint32_t>{1, 2, 0}));
}

TEST(PlanParts, ContoursThatMeetAreReported) {
  const std::vector<std::pair<const char*, std::vector<std::string>>> cases = {
      {"overlapping squares", {square(0, 0, 10), square(5, 5, 10)}},
      {"squares sharing an edge", {square(0, 0, 10), square(10, 0, 10)}},
      {"squares touching at a corner", {square(0, 0, 10), square(10, 10, 10)}},
      {"a figure eight crossing itself", {"M 0 0 L 10 10 L 10 0 L 0 10 Z"}},
      {"two contours in one piece of data", {square(0, 0, 10) + " " + square(20, 0, 10)}},
  };
  // Overlap, a shared edge, a single shared corner, a self-crossing contour, and two subpaths in
  // one string are all expected to set contact.
  for (const auto& [name, contours] : cases) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(plan(contours, false).contact);
  }
  // Near but apart: no contact.
  EXPECT_FALSE(plan({square(0, 0, 10), square(10.5, 0, 10)}, false).contact);
}

TEST(PlanParts, ThousandsOfRingsEachWithItsHole) {
  std::vector<std::string> contours;
  // The grid has 50 columns 22 apart and 50 rows 7.4 apart. With radius 3.5 the rings are 7 wide,
  // so vertical neighbours leave a gap of only 0.4.
  for (int i = 0; i < 2500; ++i) {
    const double cx = (i % 50) * 22.0, cy = (i / 50) * 7.4;
    contours.push_back(circle(cx, cy, 3.5));
    contours.push_back(circle(cx, cy, 1.75, true));
  }
  // Under non-zero, each reversed inner circle becomes the hole of the ring drawn just before it.
  const PartsPlan p = plan(contours, false);
  EXPECT_FALSE(p.contact);
  ASSERT_EQ(p.outers.size(), 2500u);
  for (std::size_t i = 0; i < contours.size(); i += 2) {
    EXPECT_EQ(p.roles[i], R::Outer);
    EXPECT_EQ(p.roles[i + 1], R::Hole);
    // Each hole at an odd index must name the even index of its own ring.
    EXPECT_EQ(p.owner[i + 1], static_cast<int>(i));
  }
}
