#pragma once
// The radar's small defence game, without a screen: enemies spawn at the scope's edge and close
// in on the headquarters at the centre; the player spends energy on interceptors, turrets,
// walkers, overdrive and an orbital strike, and rallies units with a click. The canvas widget
// steps it 30 times a second and draws what it holds.
//
// Positions are normalised: x and y run from 0 to 1 across the view, y growing downward, and
// the headquarters sits at (0.5, 0.5). The simulation runs on a fixed step and draws its random
// numbers from its own seeded generator, so a game is repeatable for a given seed.

#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "VavevivCodeCore/swarm/SwarmRadarState.hpp"

namespace vaveviv::core {

struct RadarPoint {
    double x = 0;
    double y = 0;
    friend bool operator==(const RadarPoint&, const RadarPoint&) = default;
};

enum class RadarColor { teal, cyan, green, yellow, orange, red, white };

class RadarGame {
public:
    static constexpr double kStep = 1.0 / 30.0;
    static constexpr double kMaxEnergy = 150;
    static constexpr double kMaxHull = 100;
    static constexpr int kMaxTurrets = 4;
    static constexpr double kInterceptorPrice = 25;
    static constexpr double kTurretPrice = 40;
    static constexpr double kWalkerPrice = 50;
    static constexpr double kOverdrivePrice = 60;
    static constexpr double kStrikePrice = 75;
    static constexpr double kStrikeRadius = 0.28;
    static constexpr double kStrikeDamage = 95;

    struct Unit {
        RadarPoint pos;
        RadarPoint target;
        double heading = 0;
        double hp = 0;
        double maxHp = 0;
        double speed = 0;
        double damage = 0;
        double cooldown = 0;
        bool isHeavy = false;
        bool isTurret = false;
    };
    struct Enemy {
        RadarPoint pos;
        double hp = 0;
        double maxHp = 0;
        double speed = 0;
        bool isBoss = false;
    };
    struct Beam {
        RadarPoint from;
        RadarPoint to;
        RadarColor color = RadarColor::teal;
        double ttl = 0;
    };
    // Radii in view points, not normalised units.
    struct Burst {
        RadarPoint pos;
        double radius = 0;
        double maxRadius = 0;
        RadarColor color = RadarColor::teal;
        double ttl = 0;
    };
    struct FloatingTag {
        RadarPoint pos;
        std::string text;
        RadarColor color = RadarColor::teal;
        double ttl = 0;
    };
    struct Star {
        RadarPoint pos;
        double brightness = 0;
    };
    struct Stats {
        std::int64_t wave = 0;
        std::int64_t score = 0;
        std::int64_t energy = 0; // truncated toward zero
        std::int64_t hull = 0;   // truncated toward zero
        std::int64_t unitCount = 0;
        std::int64_t enemyCount = 0;
        bool overdriveActive = false;
        bool gameOver = false;
        friend bool operator==(const Stats&, const Stats&) = default;
    };

    // Draws the star field and starts the first mission.
    explicit RadarGame(std::uint64_t seed);

    // Called after each reset, each successful operation and each step up to and including the
    // one that ends the game.
    std::function<void(const Stats&)> onStatsChanged;

    void resetMission();
    // Each answers false, changing nothing, when the game is over, the energy does not cover
    // the price, or (turrets) four turrets already stand.
    bool deployInterceptor();
    bool deployTurret();
    bool deployHeavyMech();
    bool triggerOverdrive();
    bool triggerOrbitalStrike();

    // A click at (x, y) in a view of `width` x `height` points: rallies the units, or restarts a
    // finished game. False when the view is too small to take clicks.
    bool click(double x, double y, double width, double height);
    // A key's characters, lower-cased: "1"-"5", " " and "r" act; false for any other key.
    bool key(std::string_view characters);

    // One fixed simulation step.
    void step(double dt = kStep);

    Stats stats() const;
    bool overdriveActive() const { return overdriveRemaining > 0; }
    // True while a step would change more than the sweep: the game is on, or a finished game's
    // last beams, bursts and tags are still fading. A settled scope can stop stepping until a
    // click, key or reset changes it.
    bool isMoving() const { return !gameOver || !beams.empty() || !bursts.empty() || !tags.empty(); }

    // The game's state, open to the canvas that draws it and to tests that stage positions.
    double sweepAngle = 0;
    std::vector<Unit> units;
    std::vector<Enemy> enemies;
    std::vector<Beam> beams;
    std::vector<Burst> bursts;
    std::vector<FloatingTag> tags;
    std::vector<Star> stars;
    std::optional<RadarPoint> rallyPoint;
    std::int64_t wave = 1;
    std::int64_t score = 0;
    double energy = 75;
    double hull = 100;
    double overdriveRemaining = 0;
    double spawnAccumulator = 0;
    std::int64_t waveRemaining = 5;
    bool gameOver = false;
    std::string sectorTitle = "SECTOR-07 // ORBITAL COMMAND";
    std::string callsignTitle = "NODE_LOCAL";

private:
    double uniform(double low, double high);
    void reportStats();
    void spawnEnemy();
    void addEnergy(double amount);

    std::mt19937_64 random_;
};

// The scope's radius on a view of `width` x `height` points: 0.42 of the shorter side, at
// least 50.
double radarScopeRadius(double width, double height);

// The canvas's status line: "WAVE 1  ·  SCORE 0  ·  ⚡ 75/150  ·  HULL 100%  ·  UNITS 3".
std::string radarStatusLine(const RadarGame& game);
// The canvas's footer: the sector and the controls, or the relaunch prompt after a breach.
RadarText radarFooterLine(const RadarGame& game);

// The radar window's score line: "WAVE 1 · SCORE 0 · ⚡ 75 · HULL 100%" (green during
// overdrive, else teal), or "HQ BREACHED · FINAL SCORE 125" in red.
RadarText radarStatsSummary(const RadarGame::Stats& stats);

// Which of the window's five unit and ability buttons the statistics allow.
struct RadarButtonStates {
    bool fighter = false;
    bool turret = false;
    bool walker = false;
    bool overdrive = false;
    bool orbitalStrike = false;
    friend bool operator==(const RadarButtonStates&, const RadarButtonStates&) = default;
};
RadarButtonStates radarButtonStates(const RadarGame::Stats& stats);

} // namespace vaveviv::core
