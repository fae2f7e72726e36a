// ctest-labels: s17
// The radar's defence game without a screen: reset, prices, the strike, rallying, spawning and
// waves, the breach that ends a game, keys and the scope's geometry, with fixed seeds.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "VavevivCodeCore/swarm/RadarGame.hpp"

namespace {

namespace core = vaveviv::core;
using core::RadarGame;
using core::RadarPoint;

// Constructs a fresh game with seed 7 for each test. The tests set up situations by writing the
// game's public fields directly, then call an operation or step() and read the fields back. Such
// writes do not reach onStatsChanged, so what lands in reports comes from the game's own
// operations.
struct GameFixture : ::testing::Test {
    RadarGame game{7};
    std::vector<RadarGame::Stats> reports;
    void SetUp() override {
        // The hook is attached after the game has been constructed, so nothing the constructor
        // does can appear in reports. Entries pile up over the whole test, which is why tests that
        // count them after other operations clear the list first.
        game.onStatsChanged = [this](const RadarGame::Stats& stats) { reports.push_back(stats); };
    }
    // The same hp fills both current and maximum health, so the enemy starts undamaged; a boss
    // gets the slower speed of 0.045.
    RadarGame::Enemy enemyAt(RadarPoint pos, double hp, bool boss = false) {
        return {pos, hp, hp, boss ? 0.045 : 0.075, boss};
    }
    int turrets() const {
        int count = 0;
        for (const auto& unit : game.units) count += unit.isTurret ? 1 : 0;
        return count;
    }
};

TEST_F(GameFixture, AResetLeavesTheStartingSquadAndReportsOnce) {
    game.energy = 3;
    game.hull = 10;
    game.wave = 4;
    game.enemies.push_back(enemyAt({0.1, 0.1}, 10));
    game.rallyPoint = RadarPoint{0.2, 0.2};
    game.gameOver = true;
    game.resetMission();
    ASSERT_EQ(reports.size(), 1u);
    // The last two fields are the overdrive flag and the game-over flag; gameOver was set to true
    // above, so this also proves that the reset clears it.
    EXPECT_EQ(reports[0], (RadarGame::Stats{1, 0, 75, 100, 3, 0, false, false}));
    ASSERT_EQ(game.units.size(), 3u);
    EXPECT_EQ(game.units[0].pos, (RadarPoint{0.42, 0.42}));
    EXPECT_EQ(game.units[1].pos, (RadarPoint{0.58, 0.42}));
    EXPECT_TRUE(game.units[2].isHeavy);
    EXPECT_EQ(game.units[2].hp, 100);
    EXPECT_EQ(game.units[0].hp, 50);
    EXPECT_TRUE(game.enemies.empty());
    EXPECT_FALSE(game.rallyPoint);
    EXPECT_EQ(game.spawnAccumulator, 1.0);
    EXPECT_EQ(game.waveRemaining, 5);
    EXPECT_EQ(core::radarStatusLine(game), "WAVE 1  ·  SCORE 0  ·  ⚡ 75/150  ·  HULL 100%  ·  UNITS 3");
    EXPECT_EQ(game.stars.size(), 48u);
    // Star positions and brightness are checked as ranges, not exact values, so the test does not
    // depend on what the seed yields.
    for (const auto& star : game.stars) {
        EXPECT_GE(star.pos.x, 0.02);
        EXPECT_LE(star.pos.y, 0.98);
        EXPECT_GE(star.brightness, 0.2);
        EXPECT_LE(star.brightness, 0.65);
    }
}

TEST_F(GameFixture, PricesAreChargedOnlyWhenCoveredAndRefusalsChangeNothing) {
    // Exactly the price is enough: the comparison with the cost is inclusive and leaves 0.
    game.energy = 25;
    EXPECT_TRUE(game.deployInterceptor());
    EXPECT_EQ(game.energy, 0);
    EXPECT_EQ(game.units.size(), 4u);
    const auto& fighter = game.units.back();
    EXPECT_EQ(fighter.hp, 55);
    EXPECT_EQ(fighter.speed, 0.25);
    // Only the distances from the centre are pinned, not the direction. Without a rally point a
    // new interceptor appears 0.08 from the centre and heads for a point 0.24 from it.
    EXPECT_NEAR(std::hypot(fighter.pos.x - 0.5, fighter.pos.y - 0.5), 0.08, 1e-12);
    EXPECT_NEAR(std::hypot(fighter.target.x - 0.5, fighter.target.y - 0.5), 0.24, 1e-12);
    EXPECT_EQ(reports.size(), 1u);

    reports.clear();
    // A fractional value just below the price catches a check made on rounded energy: 24.9 would
    // round to 25 and wrongly pass.
    game.energy = 24.9;
    const auto units = game.units.size();
    EXPECT_FALSE(game.deployInterceptor());
    EXPECT_EQ(game.energy, 24.9);
    EXPECT_EQ(game.units.size(), units);
    EXPECT_TRUE(reports.empty());

    struct Price {
        const char* name;
        bool (RadarGame::*operation)();
        double price;
    };
    // The operations run in sequence on one game without a step between them, so no energy flows
    // back and the balance after each purchase is exactly 0. The strike also meets an empty field,
    // so no kill reward disturbs that figure.
    for (const auto& [name, operation, price] :
         std::vector<Price>{{"turret", &RadarGame::deployTurret, 40},
                            {"walker", &RadarGame::deployHeavyMech, 50},
                            {"overdrive", &RadarGame::triggerOverdrive, 60},
                            {"strike", &RadarGame::triggerOrbitalStrike, 75}}) {
        game.energy = price - 0.01;
        EXPECT_FALSE((game.*operation)()) << name;
        EXPECT_EQ(game.energy, price - 0.01) << name;
        game.energy = price;
        EXPECT_TRUE((game.*operation)()) << name;
        EXPECT_EQ(game.energy, 0) << name;
    }
    // Energy is full here, so the refusals can only come from the finished game, and they must
    // cost nothing.
    game.gameOver = true;
    game.energy = 150;
    EXPECT_FALSE(game.deployInterceptor());
    EXPECT_FALSE(game.triggerOrbitalStrike());
    EXPECT_EQ(game.energy, 150);
}

TEST_F(GameFixture, AFifthTurretIsRefusedEvenWithFullEnergy) {
    for (int i = 0; i < 4; ++i) {
        // Refilled on each round because four turrets cost 160, more than the 150 the game holds
        // at most.
        game.energy = 150;
        EXPECT_TRUE(game.deployTurret());
    }
    EXPECT_EQ(turrets(), 4);
    game.energy = 150;
    EXPECT_FALSE(game.deployTurret());
    EXPECT_EQ(game.energy, 150);
    EXPECT_EQ(turrets(), 4);
    for (const auto& unit : game.units) {
        if (!unit.isTurret) continue;
        // A turret stays put in two ways: its speed is zero and its target is its own position.
        EXPECT_EQ(unit.speed, 0);
        EXPECT_EQ(unit.target, unit.pos);
        EXPECT_LE(std::abs(unit.pos.x - 0.5), 0.18);
        EXPECT_LE(std::abs(unit.pos.y - 0.5), 0.18);
    }
    EXPECT_EQ(game.tags.back().text, "TURRET ONLINE");
}

TEST_F(GameFixture, OverdriveRestoresHullUpToTheFullAndHalvesCooldowns) {
    game.hull = 90;
    game.energy = 60;
    ASSERT_TRUE(game.triggerOverdrive());
    // 90 + 30 would be 120; the gain stops at 100.
    EXPECT_EQ(game.hull, 100);
    EXPECT_TRUE(reports.back().overdriveActive);
    EXPECT_EQ(game.tags.back().text, "OVERDRIVE +30% HULL");
    // One unit is left at (0.42, 0.42) with an enemy 0.08 away. Its 200 health outlasts the shot,
    // so the step shows the cooldown after firing: 0.21 under overdrive instead of the usual 0.42.
    game.units.resize(1);
    game.enemies = {enemyAt({0.42, 0.5}, 200)};
    game.step();
    EXPECT_NEAR(game.units[0].cooldown, 0.21, 1e-12);
    ASSERT_FALSE(game.beams.empty());
    EXPECT_EQ(game.beams.back().color, core::RadarColor::yellow);
}

TEST_F(GameFixture, TheStrikeLandsAtTheTopWithoutRallyPointOrEnemies) {
    game.energy = 75;
    ASSERT_TRUE(game.triggerOrbitalStrike());
    ASSERT_FALSE(game.bursts.empty());
    // The strike aims at the rally point first, then at the first enemy, and falls back to this
    // fixed point when there is neither.
    EXPECT_EQ(game.bursts.back().pos, (RadarPoint{0.5, 0.28}));
    EXPECT_EQ(game.tags.back().text, "ORBITAL STRIKE");
    EXPECT_EQ(game.tags.back().pos, (RadarPoint{0.5, 0.28}));
}

TEST_F(GameFixture, TheStrikeHitsWithinItsRadiusAndRewardsOnlyWhatItKills) {
    game.rallyPoint = RadarPoint{0.5, 0.28};
    game.enemies = {enemyAt({0.5, 0.0}, 10),   // exactly 0.28 away: not hit
                    enemyAt({0.5, 0.3}, 95),   // dies
                    enemyAt({0.55, 0.3}, 96),  // keeps 1
                    enemyAt({0.45, 0.28}, 148, true)};
    game.energy = 100;
    ASSERT_TRUE(game.triggerOrbitalStrike());
    ASSERT_EQ(game.enemies.size(), 3u);
    // The strike deals 95 to whatever is strictly closer than 0.28. That gives 95 - 95 = 0, a
    // kill, then 96 - 95 = 1 and 148 - 95 = 53 for the boss; survivors bring neither score nor
    // energy.
    EXPECT_EQ(game.enemies[0].hp, 10);
    EXPECT_EQ(game.enemies[1].hp, 1);
    EXPECT_EQ(game.enemies[2].hp, 53);
    EXPECT_EQ(game.score, 30);
    EXPECT_EQ(game.energy, 100 - 75 + 8);
    EXPECT_EQ(game.tags.back().text, "+30");
    // Without a rally point the strike follows the first enemy.
    game.rallyPoint.reset();
    game.energy = 75;
    ASSERT_TRUE(game.triggerOrbitalStrike());
    // The kill adds a burst of its own after the strike's, so the strike's is the last but one.
    // Aimed at (0.5, 0.0), it kills only the enemy there: the others are about 0.304 and 0.284
    // away, just outside the radius.
    EXPECT_EQ(game.bursts[game.bursts.size() - 2].pos, (RadarPoint{0.5, 0.0}));
    EXPECT_EQ(game.enemies.size(), 2u);
}

TEST_F(GameFixture, AClickRalliesMobileUnitsAroundTheClampedPointAndLeavesTurrets) {
    game.energy = 40;
    ASSERT_TRUE(game.deployTurret());
    const auto turretTarget = game.units.back().target;
    EXPECT_TRUE(game.click(0, 0, 400, 300));
    ASSERT_TRUE(game.rallyPoint);
    // The corner click maps to (0, 0) and is clamped to the allowed field, 0.05 to 0.95 across and
    // 0.07 to 0.93 down.
    EXPECT_EQ(*game.rallyPoint, (RadarPoint{0.05, 0.07}));
    EXPECT_EQ(game.units.back().target, turretTarget);
    int index = 0;
    for (const auto& unit : game.units) {
        if (unit.isTurret) continue;
        // Mobile units are spread on a ring of radius 0.045, 2.1 radians apart, and each target is
        // clamped again. For index 1 the raw x is about 0.027 and becomes 0.05, while y stays at
        // about 0.109.
        const RadarPoint expected{std::clamp(0.05 + 0.045 * std::cos(2.1 * index), 0.05, 0.95),
                                  std::clamp(0.07 + 0.045 * std::sin(2.1 * index), 0.07, 0.93)};
        EXPECT_NEAR(unit.target.x, expected.x, 1e-12) << index;
        EXPECT_NEAR(unit.target.y, expected.y, 1e-12) << index;
        ++index;
    }
    EXPECT_EQ(index, 3);
    EXPECT_EQ(game.bursts.back().pos, (RadarPoint{0.05, 0.07}));
    // New units go to the rally point, and so does the strike.
    game.energy = 150;
    ASSERT_TRUE(game.deployTurret());
    EXPECT_EQ(game.units.back().pos, (RadarPoint{0.05, 0.07}));
    ASSERT_TRUE(game.deployInterceptor());
    EXPECT_EQ(game.units.back().target, (RadarPoint{0.05, 0.07}));
}

TEST_F(GameFixture, ClicksOnATinyViewAreIgnoredAndAClickOnAFinishedGameRestartsIt) {
    // Either side being too small is enough to refuse the click, and no rally point is set.
    EXPECT_FALSE(game.click(5, 5, 10, 300));
    EXPECT_FALSE(game.click(5, 5, 300, 10));
    EXPECT_FALSE(game.rallyPoint);
    game.gameOver = true;
    game.score = 400;
    reports.clear();
    EXPECT_TRUE(game.click(200, 150, 400, 300));
    EXPECT_FALSE(game.gameOver);
    // The click that restarts a game is used up by the restart and does not also set a rally
    // point.
    EXPECT_FALSE(game.rallyPoint);
    EXPECT_EQ(game.score, 0);
    EXPECT_EQ(reports.size(), 1u);
}

TEST_F(GameFixture, KeysActOnLowerCasedCharacters) {
    // Covers the three purchases that follow: 25 + 40 + 50 = 115.
    game.energy = 150;
    EXPECT_TRUE(game.key("1"));
    EXPECT_EQ(game.units.size(), 4u);
    EXPECT_TRUE(game.key("2"));
    EXPECT_EQ(turrets(), 1);
    EXPECT_TRUE(game.key("3"));
    EXPECT_EQ(game.units.size(), 6u);
    EXPECT_FALSE(game.key("6"));
    EXPECT_FALSE(game.key("R")) << "the canvas lower-cases before asking";
    EXPECT_TRUE(game.key("r"));
    EXPECT_EQ(game.units.size(), 3u);
    game.energy = 150;
    EXPECT_TRUE(game.key("4"));
    EXPECT_TRUE(game.overdriveActive());
    game.energy = 75;
    EXPECT_TRUE(game.key(" "));
    EXPECT_EQ(game.energy, 0);
}

TEST_F(GameFixture, TheFirstEnemySpawnsAfterAboutOneSecondAtTheScopesEdge) {
    int steps = 0;
    // The limit of 100 steps keeps a game that never spawns from hanging the test.
    while (game.enemies.empty() && steps < 100) {
        game.step();
        ++steps;
    }
    // One step of slack on either side of 30 allows for rounding when the step length is summed
    // up.
    EXPECT_GE(steps, 29);
    EXPECT_LE(steps, 31);
    ASSERT_EQ(game.enemies.size(), 1u);
    const auto& enemy = game.enemies[0];
    // Enemies appear 0.47 from the centre; the tolerance is the distance covered in one step,
    // since the enemy may already have moved in the step that spawned it.
    EXPECT_NEAR(std::hypot(enemy.pos.x - 0.5, enemy.pos.y - 0.5), 0.47, 0.075 / 30 + 1e-9);
    EXPECT_EQ(enemy.maxHp, 31);
    EXPECT_FALSE(enemy.isBoss);
    EXPECT_EQ(game.waveRemaining, 4);
    EXPECT_NEAR(game.spawnAccumulator, 1.9 - 0.13, 1e-12);
}

TEST_F(GameFixture, WaveOneHasFiveEnemiesAndWaveTwoEightWithABossLast) {
    // The squad is taken away so that enemies live long enough to be counted as they spawn.
    game.units.clear();
    // Nothing stops the enemies from reaching the core, so the hull is made large enough that no
    // breach ends the run.
    game.hull = 1e9;
    std::vector<RadarGame::Enemy> spawned;
    std::int64_t wave = 1;
    std::vector<int> perWave(4, 0);
    // Bounded at 1800 steps, a minute of game time, in case the waves do not advance.
    for (int i = 0; i < 30 * 60 && wave < 3; ++i) {
        const auto before = game.enemies.size();
        game.step();
        // A spawn is recognised by the list growing during a step, which works because no unit is
        // there to remove an enemy in the same step.
        if (game.enemies.size() > before) {
            spawned.push_back(game.enemies.back());
            ++perWave[static_cast<std::size_t>(game.wave)];
        }
        // Clear the field as soon as a wave has fully spawned, so the next one starts.
        if (game.waveRemaining == 0) game.enemies.clear();
        wave = game.wave;
    }
    ASSERT_EQ(game.wave, 3);
    EXPECT_EQ(perWave[1], 5);
    EXPECT_EQ(perWave[2], 8);
    ASSERT_EQ(spawned.size(), 13u);
    // Indices 0 to 4 belong to wave one and 5 to 12 to wave two, so only the very last spawn may
    // be the boss.
    for (std::size_t i = 0; i < 12; ++i) EXPECT_FALSE(spawned[i].isBoss) << i;
    EXPECT_TRUE(spawned[12].isBoss);
    EXPECT_EQ(spawned[12].maxHp, 148);
    EXPECT_EQ(spawned[12].speed, 0.045);
    EXPECT_EQ(spawned[5].maxHp, 38);
    EXPECT_EQ(game.waveRemaining, 10);
    EXPECT_EQ(game.tags.back().text, "WAVE 3");
}

TEST_F(GameFixture, UnitsShootTheNearestEnemyInRangeAndKillsScore) {
    game.units = {game.units[0]};
    // Position and target are equal, so the unit stays in place and the distances to the enemies
    // are 0.25, 0.1 and more than 0.5. The nearest is deliberately not first in the list, and the
    // first has just 13 health, so a shot at it would kill it and change the count.
    game.units[0].pos = game.units[0].target = {0.5, 0.2};
    game.enemies = {enemyAt({0.5, 0.45}, 13), enemyAt({0.5, 0.1}, 50), enemyAt({0.9, 0.9}, 50)};
    const double energy = game.energy;
    game.step();
    // Both of the first two are in range; the nearer one (0.1 away) takes the shot.
    ASSERT_EQ(game.enemies.size(), 3u);
    EXPECT_NEAR(game.enemies[1].hp, 50 - 13, 1e-12);
    EXPECT_EQ(game.beams.size(), 1u);
    EXPECT_EQ(game.beams[0].color, core::RadarColor::teal);
    EXPECT_NEAR(game.units[0].cooldown, 0.42, 1e-12);
    // A kill: score 25, energy 7.
    game.enemies[1].hp = 1;
    // Clears the wait so that the next step fires again.
    game.units[0].cooldown = 0;
    game.step();
    EXPECT_EQ(game.score, 25);
    EXPECT_EQ(game.enemies.size(), 2u);
    // Energy returns at 12 per second, here over two steps, and the kill adds 7: 75 + 0.8 + 7 =
    // 82.8.
    EXPECT_NEAR(game.energy, std::min(energy + 12 * 2 * RadarGame::kStep + 7, 150.0), 1e-9);
    EXPECT_EQ(game.tags.back().text, "+25");
}

TEST_F(GameFixture, ABreachEndsTheGameAfterFiveStepsAndLaterStepsReportNothing) {
    game.units.clear();
    game.hull = 1;
    game.enemies = {enemyAt({0.5, 0.5}, 31)};
    reports.clear();
    // With a hull of 1, surviving four steps but not the fifth means an ordinary enemy at the core
    // takes at least 0.2 and less than 0.25 per step.
    for (int i = 0; i < 4; ++i) game.step();
    ASSERT_EQ(reports.size(), 4u);
    EXPECT_FALSE(reports.back().gameOver);
    game.step();
    ASSERT_EQ(reports.size(), 5u);
    EXPECT_TRUE(reports.back().gameOver);
    EXPECT_EQ(reports.back().hull, 0);
    EXPECT_TRUE(game.gameOver);
    const auto sweep = game.sweepAngle;
    game.energy = 150;
    EXPECT_FALSE(game.deployTurret());
    for (int i = 0; i < 10; ++i) game.step();
    // After the breach step() still turns the sweep but no longer calls the hook.
    EXPECT_EQ(reports.size(), 5u);
    EXPECT_NE(game.sweepAngle, sweep) << "the sweep keeps turning";
    EXPECT_EQ(core::radarFooterLine(game).text, "HQ BREACHED — CLICK GRID OR PRESS R TO RELAUNCH");
    EXPECT_EQ(core::radarFooterLine(game).tone, core::RadarTone::red);
}

TEST_F(GameFixture, EnemiesAtTheCoreWearDownTheNearestUnitWithinReach) {
    game.units = {game.units[2]};
    game.units[0].pos = game.units[0].target = {0.5, 0.58};
    game.units[0].cooldown = 100; // holds fire
    game.enemies = {enemyAt({0.5, 0.5}, 500, true)};
    game.step();
    // In one step the boss takes 0.6 from the unit, at 18 per second, and about 0.47 from the
    // hull, at 14 per second.
    EXPECT_NEAR(game.units[0].hp, 100 - 18 * RadarGame::kStep, 1e-9);
    EXPECT_NEAR(game.hull, 100 - 14 * RadarGame::kStep, 1e-9);
    // Less than one step's damage, so the next step must remove the unit.
    game.units[0].hp = 0.1;
    game.step();
    EXPECT_TRUE(game.units.empty());
}

TEST_F(GameFixture, EffectsFadeAndBurstsGrowUpToTheirSize) {
    game.energy = 25;
    ASSERT_TRUE(game.deployInterceptor());
    ASSERT_EQ(game.bursts.size(), 1u);
    game.step();
    EXPECT_NEAR(game.bursts[0].radius, 3 + 110 * RadarGame::kStep, 1e-9);
    // Thirteen steps in total outlast the burst yet end well before the first enemy spawns at
    // about step 30, so no combat can add new bursts.
    for (int i = 0; i < 12; ++i) game.step();
    EXPECT_TRUE(game.bursts.empty());
    game.tags.push_back({{0.5, 0.5}, "X", core::RadarColor::green, 1});
    game.step();
    // Tags drift towards smaller y, 0.001 per step.
    EXPECT_NEAR(game.tags[0].pos.y, 0.5 - 0.03 * RadarGame::kStep, 1e-12);
}

TEST(RadarGeometry, ScopeRadiusIsFourTenthsOfTheShorterSideAndAtLeastFifty) {
    // The factor is 0.42: 200 gives 84 and 600 gives 252, while 100 would give 42 and is raised to
    // 50.
    EXPECT_DOUBLE_EQ(core::radarScopeRadius(400, 200), 84);
    EXPECT_DOUBLE_EQ(core::radarScopeRadius(100, 100), 50);
    EXPECT_DOUBLE_EQ(core::radarScopeRadius(1000, 600), 252);
}

TEST(RadarTexts, WindowSummaryAndButtonsFollowTheStatistics) {
    using Stats = RadarGame::Stats;
    EXPECT_EQ(core::radarStatsSummary(Stats{1, 0, 75, 100, 3, 0, false, false}),
              (core::RadarText{"WAVE 1 · SCORE 0 · ⚡ 75 · HULL 100%", core::RadarTone::teal}));
    EXPECT_EQ(core::radarStatsSummary(Stats{2, 50, 10, 80, 3, 1, true, false}).tone,
              core::RadarTone::green);
    EXPECT_EQ(core::radarStatsSummary(Stats{3, 125, 10, 0, 0, 1, false, true}),
              (core::RadarText{"HQ BREACHED · FINAL SCORE 125", core::RadarTone::red}));
    // The flags follow the prices 25, 40, 50, 60 and 75 in order. At 49 the turret is already
    // affordable but the walker is not, and at 74 everything but the strike is.
    const std::vector<std::pair<std::int64_t, core::RadarButtonStates>> cases = {
        {0, {false, false, false, false, false}},   {24, {false, false, false, false, false}},
        {25, {true, false, false, false, false}},   {49, {true, true, false, false, false}},
        {50, {true, true, true, false, false}},     {74, {true, true, true, true, false}},
        {75, {true, true, true, true, true}},
    };
    for (const auto& [energy, expected] : cases) {
        EXPECT_EQ(core::radarButtonStates(Stats{1, 0, energy, 100, 3, 0, false, false}), expected)
            << energy;
    }
    // A finished game disables all five buttons, even with full energy.
    EXPECT_EQ(core::radarButtonStates(Stats{1, 0, 150, 0, 3, 0, false, true}),
              core::RadarButtonStates{});
}

} // namespace
