#pragma once
// The Model & Provider window of one workspace, without its widgets: it reads the engine's
// selection and catalog (`models.list`), lets the user filter the providers, jump to a recent
// choice, browse the provider's models (catalog, live discovery and fallback labels merged) or
// type an exact model id, switches with `models.select` guarded by the selection's revision,
// and saves or removes the provider's API key through the engine. The engine owns every
// setting: a change counts as made only when the engine's reply shows it, and what the user
// typed is never dropped by a failure. The key is held only while it is in the field and never
// appears in diagnostics or status texts.
//
// The window widget draws `presentation()` on every `render()` and reports edits and clicks;
// the workspace window drives the virtual members below while the window exists.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "VavevivCodeCore/engine/RuntimeClient.hpp"
#include "VavevivCodeCore/foundation/Json.hpp"
#include "VavevivCodeCore/models/ModelChoiceListModel.hpp"
#include "VavevivCodeCore/models/WorkspaceModelCatalog.hpp"
#include "VavevivCodeCore/models/WorkspaceModelDiscovery.hpp"
#include "VavevivCodeCore/ondevice/OnDeviceModelStatus.hpp"

namespace vaveviv::core {

// What the window logic asks of its screen.
class ModelPickerView {
public:
    virtual ~ModelPickerView() = default;
    virtual bool isVisible() const = 0;
    virtual bool isKey() const = 0;
    // Shows the window over its parent, centred, key and in front, the list's search focused;
    // remembers the parent's focused widget.
    virtual void present() = 0;
    // Hides the window; with `restoreFocus` the parent's remembered widget takes focus again.
    virtual void orderOut(bool restoreFocus) = 0;
    virtual void syncPresentation(bool recenter) = 0;
    virtual void focusModelSearch() = 0;
    virtual void focusExactId() = 0;
    // The presentation changed.
    virtual void render() = 0;
};

struct ModelPickerPresentation {
    std::string status = "Loading current selection…";
    std::vector<std::string> recentChips; // at most three titles; the row hides without them
    std::string filterText;
    bool filterEnabled = false;
    std::vector<std::string> providerItems; // the visible providers' labels
    std::optional<std::size_t> providerIndex;
    bool providerEnabled = false;
    std::string detail;

    bool credentialsVisible = false;
    std::string apiKey; // the field's text; never written anywhere else
    std::string keyPlaceholder = "OpenRouter API key";
    std::string keyAccessibility = "OpenRouter API key";
    bool keyEnabled = false;
    bool saveKeyEnabled = false;
    bool removeKeyEnabled = false;
    std::string keyStatus;

    bool onDeviceVisible = false;
    std::string onDeviceStatus;
    bool onDeviceButtonVisible = false;
    bool accountsVisible = false;

    std::string modelText;
    bool modelEnabled = false;
    bool listEnabled = false;
    bool listCustomHidden = false;
    bool customVisible = false;
    bool applyEnabled = false;
    bool reloadEnabled = false;
    std::string modelInformation;
    std::string modelInformationTooltip;
    bool modelInformationVisible = false;
    std::string availability;
    std::string catalogStatus;
    std::string catalogTooltip;
};

class ModelPicker {
public:
    using Request = std::function<void(const std::string& method, Json params, Completion)>;

    // Supplied by the workspace window.
    struct Hooks {
        Request request;
        // Ready and "model-selection-v1" offered.
        std::function<bool()> connected;
        std::function<bool()> supportsDiscovery; // "model-discovery-v1"
        std::function<bool()> supportsCredentials; // "openrouter-credentials-v1"
        // The workspace may change its model now (no work, nothing pending).
        std::function<bool()> canApply;
        std::function<void(const WorkspaceModelSelection&)> onSelection;
        OnDeviceModelStatus* onDevice = nullptr; // not owned; none: the row says unavailable
        std::function<void()> openChatGPTAccounts;
        WorkspaceModelDiscovery::ShortTimeFormatter formatTime;
    };

    static constexpr std::string_view kFilterPlaceholder =
        "Filter 65 providers (e.g. local, anthropic, zevovadi, qwen)…";
    static constexpr std::string_view kLoading = "Loading current selection…";
    static constexpr std::string_view kSaving = "Saving selection…";
    static constexpr std::string_view kOutdated =
        "Model settings were incomplete or outdated. Your edit is preserved. Choose Refresh to "
        "try again.";
    static constexpr std::string_view kNotConfirmed =
        "ZIVI did not confirm this model. Your model edit is preserved. Choose Refresh to check "
        "the current selection.";
    static constexpr std::string_view kDisconnected =
        "Disconnected. Your edit is preserved. Reconnect the workspace to check the saved "
        "choice.";
    static constexpr std::string_view kBusy =
        "Finish or stop active and queued work before switching.";

    explicit ModelPicker(Hooks hooks);
    virtual ~ModelPicker();
    ModelPicker(const ModelPicker&) = delete;
    ModelPicker& operator=(const ModelPicker&) = delete;

    void setView(ModelPickerView* view) { view_ = view; }

    // The workspace window.
    void present();
    void dismiss(bool restoreFocus);
    virtual void syncPresentation(bool recenter);
    void load();
    // A selection pushed by the engine: a "models.changed" payload or a reasoning change.
    virtual void receive(const Json& payload);
    virtual void connectionChanged();
    // Whether the workspace may change its model changed (work started or ended).
    virtual void refreshAvailability();
    void dispose();
    // The saved ChatGPT accounts changed: reload while shown.
    void accountsChanged();

    // The window's controls.
    void editFilter(std::string text);
    void chooseProvider(std::size_t index);
    void editModel(std::string text);
    void editKey(std::string text);
    void save();
    void refreshProviderModels();
    void storeKey();
    void clearKey();
    void selectRecentChip(std::size_t tag);
    void showOnDeviceSettings();
    void showChatGPTAccounts();
    void chooseModel(const std::string& id);
    void chooseCustom();

    // Integration-probe hooks.
    void editProbe(std::string text) { editModel(std::move(text)); }
    void providerProbe(const std::string& id);
    Json diagnostics() const;

    // The message for an exact id typed under `provider` (none when no provider is shown), or
    // nothing when it may be sent.
    static std::optional<std::string> validate(const std::optional<std::string>& provider,
                                               std::string_view text);

    ModelChoiceListModel& list() { return list_; }
    const ModelPickerPresentation& presentation() const { return p_; }
    bool dirty() const;
    std::optional<std::string> validation() const { return validate(displayed_, modelText_); }
    bool pending() const { return pending_; }
    bool reconciled() const { return reconciled_; }
    bool dismissed() const { return dismissed_; }
    bool customMode() const { return customMode_; }
    const std::optional<std::string>& displayedProvider() const { return displayed_; }
    const std::optional<WorkspaceModelSelection>& selection() const { return selection_; }
    const std::vector<std::string>& suggestions() const { return suggestions_; }
    const std::vector<WorkspaceModelCatalog::Provider>& visibleProviders() const {
        return visible_;
    }
    const std::map<std::string, WorkspaceModelDiscovery, std::less<>>& discoveries() const {
        return discoveries_;
    }

private:
    bool connected() const { return hooks_.connected && hooks_.connected(); }
    bool canApply() const { return hooks_.canApply && hooks_.canApply(); }
    bool supportsDiscovery() const {
        return hooks_.supportsDiscovery && hooks_.supportsDiscovery();
    }
    bool supportsCredentials() const {
        return hooks_.supportsCredentials && hooks_.supportsCredentials();
    }
    void send(const std::string& method, Json params, std::function<void(RequestResult)> done);

    void install(const Json& reply, bool preserve);
    void refreshDiscoveryPresentation();
    void rebuildProviderPopup(const std::optional<std::string>& preferring);
    void changeProvider();
    std::vector<WorkspaceModelSelection> recentCandidates() const;
    void rebuildRecentRow();
    void loadKeyStatus();
    void installKeyStatus(const RequestResult& result, const std::string& sentKey = {});
    void updateKey(const std::string& key);
    void discoverModels(bool refresh);
    void populateModels();
    std::uint64_t freshToken() { return ++tokens_; }

    Hooks hooks_;
    ModelPickerView* view_ = nullptr;
    ModelChoiceListModel list_;
    ModelPickerPresentation p_;

    std::string filter_;
    std::string modelText_;
    std::string apiKey_;
    std::vector<WorkspaceModelCatalog::Provider> providers_;
    std::vector<WorkspaceModelCatalog::Provider> visible_;
    std::optional<std::size_t> popupIndex_;
    std::vector<WorkspaceModelSelection> recent_;
    std::optional<WorkspaceModelSelection> selection_;
    std::optional<std::string> displayed_;
    std::map<std::string, std::string, std::less<>> remembered_;
    std::set<std::string, std::less<>> customProviders_;
    bool customMode_ = false;
    std::vector<std::string> suggestions_;
    bool forceDiscovery_ = false;
    std::optional<std::string> failure_;
    bool reconciled_ = false;
    std::optional<std::string> blocked_;
    bool preserveDraft_ = false;
    bool pending_ = false;
    bool dismissed_ = false;
    std::string status_ = std::string(kLoading);
    std::uint64_t tokens_ = 0;
    std::uint64_t loadID_ = 0;
    bool resetRevision_ = false;
    bool focusModelAfterLoad_ = false;
    bool keyPending_ = false;
    bool keySaved_ = false;
    std::string keyStatus_;
    std::string keyPlaceholder_ = "OpenRouter API key";
    std::string keyAccessibility_ = "OpenRouter API key";
    std::string detail_;
    std::map<std::string, WorkspaceModelDiscovery, std::less<>> discoveries_;
    std::map<std::string, std::uint64_t, std::less<>> discoveryRequests_;
    std::shared_ptr<int> life_ = std::make_shared<int>(0);
};

} // namespace vaveviv::core
