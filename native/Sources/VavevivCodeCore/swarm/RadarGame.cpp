/*
 * Runs the radar's defence game on public state that the player's operations and the simulation
 * step both change. The deploy and ability methods check the game and the energy, take the price,
 * then add units or effects, while a click only moves the rally point and the units' targets. Each
 * step fades effects, spawns enemies, lets units move and fire, removes the dead, then moves
 * enemies and applies their damage. That order matters, because pointers into the unit and enemy
 * vectors are held only between removals. The status and button helpers at the end read snapshots
 * and change nothing.
 */
#include "VavevivCodeCore/swarm/RadarGame.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "VavevivCodeCore/foundation/Format.hpp"

namespace vaveviv::core {
namespace {

constexpr RadarPoint kCenter{0.5, 0.5};
constexpr double kTwoPi = 2 * std::numbers::pi;
constexpr double kEnergyPerSecond = 12;
constexpr double kKillEnergy = 7;
constexpr double kStrikeKillEnergy = 8;
constexpr double kWaveClearEnergy = 25;
constexpr double kCoreRadius = 0.04;
// Contact and firing searches start from their limit and accept only smaller distances, so a unit
// exactly 0.11 away takes no damage.
constexpr double kContactRange = 0.11;

double distance(RadarPoint a, RadarPoint b) { return std::hypot(b.x - a.x, b.y - a.y); }

double angleTo(RadarPoint from, RadarPoint to) { return std::atan2(to.y - from.y, to.x - from.x); }

RadarPoint around(RadarPoint center, double radius, double angle) {
    return {center.x + radius * std::cos(angle), center.y + radius * std::sin(angle)};
}

// Keeps rally points and unit targets off the view's edges. A click in the top left corner, (0,
// 0), becomes (0.05, 0.07).
RadarPoint clampToField(RadarPoint point) {
    return {std::clamp(point.x, 0.05, 0.95), std::clamp(point.y, 0.07, 0.93)};
}

double range(const RadarGame::Unit& unit) { return unit.isTurret ? 0.34 : 0.30; }

double baseCooldown(const RadarGame::Unit& unit) {
    if (unit.isHeavy) return 0.72;
    if (unit.isTurret) return 0.52;
    return 0.42;
}

// `hp` fills both the current and the maximum health, and the cooldown starts at 0, so a new unit
// can fire in its first step. The values are positional and must follow the field order of `Unit`.
RadarGame::Unit makeUnit(RadarPoint pos, RadarPoint target, double heading, double hp,
                         double speed, double damage, bool heavy, bool turret) {
    return {pos, target, heading, hp, hp, speed, damage, 0, heavy, turret};
}

std::int64_t truncated(double value) { return static_cast<std::int64_t>(std::trunc(value)); }

} // namespace

RadarGame::RadarGame(std::uint64_t seed) : random_(seed) {
    stars.reserve(48);
    for (int i = 0; i < 48; ++i) {
        const double x = uniform(0.02, 0.98);
        const double y = uniform(0.02, 0.98);
        stars.push_back({{x, y}, uniform(0.2, 0.65)});
    }
    // No listener can be attached yet, so the report made by this first reset reaches nobody.
    resetMission();
}

double RadarGame::uniform(double low, double high) {
    // The distribution is rebuilt for each call and keeps nothing between calls, so results depend
    // on the generator alone. Adding, removing or reordering draws changes everything drawn later
    // for the same seed.
    return std::uniform_real_distribution<double>(low, high)(random_);
}

void RadarGame::addEnergy(double amount) { energy = std::min(energy + amount, kMaxEnergy); }

RadarGame::Stats RadarGame::stats() const {
    return {wave,
            score,
            truncated(energy),
            truncated(hull),
            static_cast<std::int64_t>(units.size()),
            static_cast<std::int64_t>(enemies.size()),
            overdriveActive(),
            gameOver};
}

void RadarGame::reportStats() {
    if (onStatsChanged) onStatsChanged(stats());
}

// The generator, the stars and the sweep angle are kept, so a relaunch continues the random
// sequence instead of replaying the first mission.
void RadarGame::resetMission() {
    wave = 1;
    score = 0;
    energy = 75;
    hull = kMaxHull;
    overdriveRemaining = 0;
    gameOver = false;
    waveRemaining = 5;
    spawnAccumulator = 1.0;
    rallyPoint.reset();
    beams.clear();
    bursts.clear();
    tags.clear();
    enemies.clear();
    units = {makeUnit({0.42, 0.42}, {0.42, 0.42}, -0.6, 50, 0.24, 13, false, false),
             makeUnit({0.58, 0.42}, {0.58, 0.42}, -2.5, 50, 0.24, 13, false, false),
             makeUnit({0.5, 0.62}, {0.5, 0.62}, 1.5, 100, 0.14, 26, true, false)};
    reportStats();
}

bool RadarGame::deployInterceptor() {
    if (gameOver || energy < kInterceptorPrice) return false;
    energy -= kInterceptorPrice;
    const double a = uniform(0, kTwoPi);
    const auto start = around(kCenter, 0.08, a);
    // With a rally point the unit heads straight for it. Otherwise it moves outward along its
    // launch angle, from 0.08 to 0.24 from the centre.
    const auto target = rallyPoint.value_or(around(kCenter, 0.24, a));
    units.push_back(makeUnit(start, target, a, 55, 0.25, 14, false, false));
    bursts.push_back({start, 3, 22, RadarColor::teal, 0.35});
    reportStats();
    return true;
}

bool RadarGame::deployTurret() {
    if (gameOver || energy < kTurretPrice) return false;
    // Destroyed turrets leave `units`, so losing one frees its place. The count comes before the
    // payment, so a refused fifth turret costs nothing.
    const auto turrets = std::count_if(units.begin(), units.end(),
                                       [](const Unit& unit) { return unit.isTurret; });
    if (turrets >= kMaxTurrets) return false;
    energy -= kTurretPrice;
    RadarPoint pos;
    if (rallyPoint) {
        pos = *rallyPoint;
    } else {
        const double x = 0.5 + uniform(-0.18, 0.18);
        pos = {x, 0.5 + uniform(-0.18, 0.18)};
    }
    // A turret's target is its own position and its speed is 0; `step` also skips movement for
    // turrets.
    units.push_back(makeUnit(pos, pos, 0, 120, 0, 18, false, true));
    bursts.push_back({pos, 4, 26, RadarColor::cyan, 0.4});
    tags.push_back({pos, "TURRET ONLINE", RadarColor::cyan, 0.9});
    reportStats();
    return true;
}

bool RadarGame::deployHeavyMech() {
    if (gameOver || energy < kWalkerPrice) return false;
    energy -= kWalkerPrice;
    const double a = uniform(0, kTwoPi);
    const auto start = around(kCenter, 0.09, a);
    const auto target = rallyPoint.value_or(around(kCenter, 0.18, a));
    units.push_back(makeUnit(start, target, a, 120, 0.14, 30, true, false));
    bursts.push_back({start, 5, 32, RadarColor::green, 0.45});
    reportStats();
    return true;
}

bool RadarGame::triggerOverdrive() {
    if (gameOver || energy < kOverdrivePrice) return false;
    energy -= kOverdrivePrice;
    hull = std::min(hull + 30, kMaxHull);
    // Set, not added: triggering again during an overdrive restarts the 4.5 seconds and does not
    // stack them.
    overdriveRemaining = 4.5;
    bursts.push_back({kCenter, 10, 85, RadarColor::green, 0.6});
    tags.push_back({{0.5, 0.42}, "OVERDRIVE +30% HULL", RadarColor::green, 1.1});
    reportStats();
    return true;
}

bool RadarGame::triggerOrbitalStrike() {
    if (gameOver || energy < kStrikePrice) return false;
    energy -= kStrikePrice;
    // The strike lands on the rally point if there is one, else on the first enemy in the list,
    // else on this fixed spot. The price is paid even if nothing is within the radius.
    RadarPoint strike{0.5, 0.28};
    if (rallyPoint) {
        strike = *rallyPoint;
    } else if (!enemies.empty()) {
        strike = enemies.front().pos;
    }
    bursts.push_back({strike, 8, 90, RadarColor::yellow, 0.7});
    tags.push_back({strike, "ORBITAL STRIKE", RadarColor::yellow, 1.0});
    std::vector<bool> hit(enemies.size(), false);
    for (std::size_t i = 0; i < enemies.size(); ++i) {
        if (distance(enemies[i].pos, strike) < kStrikeRadius) {
            // An undamaged ordinary enemy of wave 10 has 24 + 70 = 94 health and dies from 95
            // damage; the boss of wave 2 has 100 + 48 = 148 and survives with 53.
            enemies[i].hp -= kStrikeDamage;
            hit[i] = true;
        }
    }
    std::vector<Enemy> survivors;
    for (std::size_t i = 0; i < enemies.size(); ++i) {
        const auto& enemy = enemies[i];
        if (!hit[i] || enemy.hp > 0) {
            survivors.push_back(enemy);
            continue;
        }
        // Strike kills are paid here and leave the list at once, so `step` cannot reward them
        // again. An ordinary kill scores 30 here and 25 in `step`.
        const std::int64_t reward = enemy.isBoss ? 120 : 30;
        score += reward;
        addEnergy(kStrikeKillEnergy);
        bursts.push_back({enemy.pos, 3, 28, RadarColor::orange, 0.4});
        tags.push_back({enemy.pos, "+" + formatInteger(reward), RadarColor::orange, 0.8});
    }
    enemies = std::move(survivors);
    reportStats();
    return true;
}

bool RadarGame::click(double x, double y, double width, double height) {
    // Checked before the division below and before the restart, so a view this small cannot
    // relaunch a finished game either.
    if (width <= 10 || height <= 10) return false;
    if (gameOver) {
        // This click only relaunches: the reset clears the rally point and the click does not set
        // a new one.
        resetMission();
        return true;
    }
    const auto rally = clampToField({x / width, y / height});
    rallyPoint = rally;
    int index = 0;
    for (auto& unit : units) {
        if (unit.isTurret) continue;
        // Spreads the mobile units on a small ring around the rally point, 2.1 radians apart, so
        // three form a near triangle. The fourth, at 6.3, comes almost full circle to the first
        // one's place. Turrets do not advance the index, so they leave no gaps.
        unit.target = clampToField(around(rally, 0.045, 2.1 * index));
        ++index;
    }
    bursts.push_back({rally, 2, 24, RadarColor::teal, 0.3});
    // No report is sent, because the rally point and the targets are not part of `Stats`.
    return true;
}

// True means the key is known, not that its operation succeeded: "1" without enough energy still
// answers true.
bool RadarGame::key(std::string_view characters) {
    if (characters == "1") {
        deployInterceptor();
    } else if (characters == "2") {
        deployTurret();
    } else if (characters == "3") {
        deployHeavyMech();
    } else if (characters == "4") {
        triggerOverdrive();
    } else if (characters == "5" || characters == " ") {
        triggerOrbitalStrike();
    } else if (characters == "r") {
        resetMission();
    } else {
        return false;
    }
    return true;
}

void RadarGame::spawnEnemy() {
    const double b = uniform(0, kTwoPi);
    // Relies on `step` having already counted this enemy off, so 0 marks the last of its wave.
    // Even waves end with a boss: wave 2 spawns seven ordinary enemies, then one boss.
    const bool boss = waveRemaining == 0 && wave % 2 == 0;
    const double hp = boss ? 100.0 + 24.0 * static_cast<double>(wave)
                           : 24.0 + 7.0 * static_cast<double>(wave);
    enemies.push_back({around(kCenter, 0.47, b), hp, hp, boss ? 0.045 : 0.075, boss});
}

void RadarGame::step(double dt) {
    // The sweep turns by a fixed angle per call whatever `dt` is, and keeps turning after the game
    // is over.
    sweepAngle += overdriveActive() ? 0.08 : 0.045;
    if (sweepAngle > kTwoPi) sweepAngle -= kTwoPi;
    overdriveRemaining = std::max(overdriveRemaining - dt, 0.0);

    std::erase_if(beams, [dt](Beam& beam) { return (beam.ttl -= dt) <= 0; });
    std::erase_if(bursts, [dt](Burst& burst) {
        if ((burst.ttl -= dt) <= 0) return true;
        burst.radius = std::min(burst.radius + 110 * dt, burst.maxRadius);
        return false;
    });
    std::erase_if(tags, [dt](FloatingTag& tag) {
        if ((tag.ttl -= dt) <= 0) return true;
        tag.pos.y -= 0.03 * dt;
        return false;
    });
    // Effects fade above this return, so a finished game can settle; nothing below runs and no
    // statistics are reported.
    if (gameOver) return;

    addEnergy(kEnergyPerSecond * dt);
    spawnAccumulator -= dt;
    if (waveRemaining > 0 && spawnAccumulator <= 0) {
        // Spawns come faster with each wave down to a floor: 1.77 seconds apart in wave 1, 0.6 in
        // wave 10, and 0.55 from wave 11 on, where the formula would give 0.47.
        spawnAccumulator = std::max(1.9 - 0.13 * static_cast<double>(wave), 0.55);
        // Must come before `spawnEnemy`, which recognises the boss's turn by a count of 0.
        --waveRemaining;
        // The next wave waits until all enemies have spawned and none is left. The accumulator
        // keeps falling meanwhile, so after a long fight the new wave's first enemy can appear on
        // the next step.
        spawnEnemy();
    } else if (waveRemaining == 0 && enemies.empty()) {
        ++wave;
        waveRemaining = 2 * wave + 4;
        addEnergy(kWaveClearEnergy);
        bursts.push_back({kCenter, 8, 70, RadarColor::green, 0.65});
        tags.push_back({{0.5, 0.42}, "WAVE " + formatInteger(wave), RadarColor::green, 1.2});
    }

    const bool overdrive = overdriveActive();
    for (auto& unit : units) {
        unit.cooldown = std::max(unit.cooldown - dt, 0.0);
        if (!unit.isTurret) {
            const double d = distance(unit.pos, unit.target);
            if (d > 0.01) {
                const double heading = angleTo(unit.pos, unit.target);
                // Capping the travel at the remaining distance keeps a unit from overshooting its
                // target and swinging back and forth around it.
                const double travel = std::min(unit.speed * dt, d);
                unit.heading = heading;
                unit.pos = around(unit.pos, travel, heading);
            }
        }
        if (unit.cooldown > 0) continue;
        // The pointer stays valid because this loop neither adds nor removes enemies; the dead are
        // taken out after all units have fired.
        Enemy* nearest = nullptr;
        double best = range(unit);
        for (auto& enemy : enemies) {
            const double d = distance(unit.pos, enemy.pos);
            if (d < best) {
                best = d;
                nearest = &enemy;
            }
        }
        if (nearest == nullptr) continue;
        unit.heading = angleTo(unit.pos, nearest->pos);
        unit.cooldown = baseCooldown(unit) * (overdrive ? 0.5 : 1.0);
        nearest->hp -= unit.damage;
        const auto color = overdrive ? RadarColor::yellow
                                     : (unit.isHeavy ? RadarColor::green : RadarColor::teal);
        beams.push_back({unit.pos, nearest->pos, color, 0.16});
    }

    // Runs before the enemies act, so one killed in this step neither moves nor does damage.
    // Reward, energy and effects are granted during the removal, once per enemy.
    std::erase_if(enemies, [this](const Enemy& enemy) {
        if (enemy.hp > 0) return false;
        score += enemy.isBoss ? 120 : 25;
        addEnergy(kKillEnergy);
        bursts.push_back({enemy.pos, 3, enemy.isBoss ? 38.0 : 22.0, RadarColor::orange, 0.35});
        if (enemy.isBoss) {
            tags.push_back({enemy.pos, "BOSS +120", RadarColor::yellow, 0.75});
        } else {
            tags.push_back({enemy.pos, "+25", RadarColor::orange, 0.75});
        }
        return true;
    });

    for (auto& enemy : enemies) {
        const double d = distance(enemy.pos, kCenter);
        if (d > kCoreRadius) {
            enemy.pos = around(enemy.pos, enemy.speed * dt, angleTo(enemy.pos, kCenter));
        } else {
            // The drain is per second and per enemy: one ordinary enemy at the core empties a full
            // hull in about 14 seconds, a boss in about 7. The loop goes on after the breach, and
            // the report at the end of the step carries `gameOver`.
            hull = std::max(hull - (enemy.isBoss ? 14.0 : 7.0) * dt, 0.0);
            if (hull <= 0) gameOver = true;
        }
        // Each enemy wears down only the nearest unit in contact range, whether it is still
        // approaching or already at the core.
        Unit* neighbour = nullptr;
        double best = kContactRange;
        for (auto& unit : units) {
            const double distanceToUnit = distance(unit.pos, enemy.pos);
            if (distanceToUnit < best) {
                best = distanceToUnit;
                neighbour = &unit;
            }
        }
        if (neighbour != nullptr) neighbour->hp -= (enemy.isBoss ? 18.0 : 9.0) * dt;
    }

    // Fallen units are removed only now, as the loop above held pointers into `units`.
    std::erase_if(units, [](const Unit& unit) { return unit.hp <= 0; });
    reportStats();
}

double radarScopeRadius(double width, double height) {
    return std::max(0.42 * std::min(width, height), 50.0);
}

std::string radarStatusLine(const RadarGame& game) {
    const auto stats = game.stats();
    return "WAVE " + formatInteger(stats.wave) + "  ·  SCORE " + formatInteger(stats.score) +
           "  ·  ⚡ " + formatInteger(stats.energy) + "/150  ·  HULL " +
           formatInteger(stats.hull) + "%  ·  UNITS " + formatInteger(stats.unitCount);
}

RadarText radarFooterLine(const RadarGame& game) {
    if (game.gameOver) return {"HQ BREACHED — CLICK GRID OR PRESS R TO RELAUNCH", RadarTone::red};
    return {game.sectorTitle + " · CLICK TO RALLY · HOTKEYS [1-5] [SPACE] [R]", RadarTone::green};
}

RadarText radarStatsSummary(const RadarGame::Stats& stats) {
    if (stats.gameOver) return {"HQ BREACHED · FINAL SCORE " + formatInteger(stats.score), RadarTone::red};
    return {"WAVE " + formatInteger(stats.wave) + " · SCORE " + formatInteger(stats.score) +
                " · ⚡ " + formatInteger(stats.energy) + " · HULL " + formatInteger(stats.hull) +
                "%",
            stats.overdriveActive ? RadarTone::green : RadarTone::teal};
}

// The energy here is already truncated, so each test matches its price: 24.9 arrives as 24 and
// leaves the fighter off, 25 turns it on. The limit on turrets is checked by `deployTurret` alone.
RadarButtonStates radarButtonStates(const RadarGame::Stats& stats) {
    if (stats.gameOver) return {};
    return {stats.energy > 24, stats.energy > 39, stats.energy > 49, stats.energy > 59,
            stats.energy > 74};
}

} // namespace vaveviv::core
