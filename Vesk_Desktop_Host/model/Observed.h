#pragma once

#include <functional>
#include <utility>

#include "Vesk_Desktop_Host/model/HostAppProperty.h"
#include "Vesk_Desktop_Host/model/ObservationRegistry.h"

namespace vesk::host {

// One observed property of the model. Assigning a whole value first compares it with the
// stored one (with `Equal`): the value is stored either way, but only a different one notifies.
// A change made in place (`mutate`: elements removed or inserted, a counter raised, an
// authority advanced) notifies every time, without a comparison. Reading registers the read
// with the registry, so that a view that read the property is refreshed when it changes.
template <class T, class Equal = std::equal_to<>>
class Observed {
 public:
  // `registry` is the model's and outlives the property.
  Observed(ObservationRegistry& registry, HostAppProperty property, T initial)
      : registry_(&registry), property_(property), value_(std::move(initial)) {}
  Observed(const Observed&) = delete;
  Observed& operator=(const Observed&) = delete;

  const T& get() const {
    registry_->access(property_);
    return value_;
  }

  void set(T value) {
    const bool changed = !Equal{}(value_, value);
    value_ = std::move(value);
    if (changed) registry_->didChange(property_);
  }

  // Calls `change` with the stored value to modify it where it stands, then notifies.
  template <class F>
  void mutate(F&& change) {
    std::forward<F>(change)(value_);
    registry_->didChange(property_);
  }

  HostAppProperty property() const { return property_; }

 private:
  ObservationRegistry* registry_;
  HostAppProperty property_;
  T value_;
};

}  // namespace vesk::host
