#pragma once
// What a window's command rules read: the window's features, found by type, and the few facts
// that are the window's own. Each rule asks the feature that owns its fact (its `canX()`), so a
// new command's fact lives in its feature's header, not in a struct every command includes.

#include <map>
#include <typeindex>
#include <typeinfo>

#include "VavevivCodeCore/workspace/WorkspaceActionState.hpp"

namespace vaveviv::core {

// What a window's commands act on, found by type: the window hands its feature models to its
// commands, and a command that finds nothing of its kind does nothing.
class CommandScope {
public:
    template <class Service> void provide(Service& service) {
        services_[std::type_index(typeid(Service))] = &service;
    }
    template <class Service> Service* find() const {
        const auto found = services_.find(std::type_index(typeid(Service)));
        return found == services_.end() ? nullptr : static_cast<Service*>(found->second);
    }

private:
    std::map<std::type_index, void*> services_;
};

// The window as its command rules see it when the palette opens or the menu bar validates an
// item: its own facts, read at that moment, and its features, which the rules read then too.
// The palette and the menu bar take it the same way and apply the same rules, so a command the
// palette offers is never greyed out in the menu bar. Without features (no window, or one that
// has gone) every rule that asks a feature says no.
struct CommandContext {
    WorkspaceActionState window;
    const CommandScope* features = nullptr;

    template <class Feature> const Feature* find() const {
        return features ? features->find<Feature>() : nullptr;
    }
};

template <class Question> struct FeatureOfQuestion;
template <class Feature> struct FeatureOfQuestion<bool (Feature::*)() const> {
    using type = Feature;
};

// The rule that asks the window's feature one question of its own (`asksFeature<&X::canY>`);
// no when the window has no such feature.
template <auto question> bool asksFeature(const CommandContext& context) {
    const auto* feature = context.find<typename FeatureOfQuestion<decltype(question)>::type>();
    return feature != nullptr && (feature->*question)();
}

} // namespace vaveviv::core
