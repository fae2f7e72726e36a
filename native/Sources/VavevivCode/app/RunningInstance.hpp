#pragma once
// One program per settings folder: a second start that names folders hands them to the program
// already running and ends, instead of running a second one beside it (two engines on one
// folder, two launchers). The two meet on a Unix socket in the settings folder, which only
// this user can reach; without a program answering there, the start goes on as usual and
// listens itself. Every message carries the token the listening program wrote beside the
// socket (mode 0600): a command the engine runs in its sandbox has this user's id too, but
// cannot see the settings folder, so it cannot hand the program a folder to open.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QObject>

class QSocketNotifier;

namespace vaveviv::app {

class RunningInstance : public QObject {
    Q_OBJECT
public:
    // Folders one message may name; a start with more sends several messages.
    static constexpr std::size_t kMaxFoldersPerMessage = 16;

    // Where the program of these settings listens; empty when the path is too long for a socket.
    static std::string socketPath(const std::string& settingsFolder);
    // The token file of the program listening at `socketPath`.
    static std::string tokenPath(const std::string& socketPath);
    // Sends `folders` to the program listening at `path`, with its token; true once it has
    // taken them. False (start as usual) when none answers, its token cannot be read, or the
    // one that answers is quitting.
    static bool handOff(const std::string& path, const std::vector<std::string>& folders);

    // Listens at `path`, taking the place of a socket no program answers on. `open` gets each
    // folder handed over and answers whether it was taken (false while quitting).
    RunningInstance(std::string path, std::function<bool(const std::string&)> open,
                    QObject* parent = nullptr);
    ~RunningInstance() override;
    bool listening() const { return listener_ >= 0; }

private:
    struct Peer;
    void accept();
    void read(Peer& peer);
    void drop(Peer& peer);

    std::string path_;
    std::string token_;
    std::function<bool(const std::string&)> open_;
    int listener_ = -1;
    QSocketNotifier* notifier_ = nullptr;
    std::vector<std::unique_ptr<Peer>> peers_;
};

} // namespace vaveviv::app
