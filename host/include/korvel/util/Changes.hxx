// korvel.util: change notification of configuration nodes, and Color.
#pragma once

#include <korvel/lang/Locale.hxx>
#include <korvel/model/Any.hxx>
#include <korvel/model/Sequence.hxx>

#include <cstdint>

namespace korvel::util
{
// 0x00RRGGBB.
using Color = std::int32_t;

struct ElementChange
{
    korvel::model::Any Accessor; // the changed value's path, as a string
    korvel::model::Any Element;  // its new value
    korvel::model::Any ReplacedElement;
};

struct ChangesEvent : korvel::lang::EventObject
{
    korvel::model::Any Base; // the path of the notifying node
    korvel::model::Sequence<ElementChange> Changes;
};

class KORVEL_HOST_API XChangesListener : public korvel::lang::XEventListener
{
public:
    KORVEL_INTERFACE(XChangesListener, korvel::lang::XEventListener, "korvel.util.XChangesListener")
    virtual void changesOccurred(ChangesEvent const& event) = 0;

protected:
    ~XChangesListener() override;
};

class KORVEL_HOST_API XChangesNotifier : public korvel::model::XInterface
{
public:
    KORVEL_INTERFACE(XChangesNotifier, korvel::model::XInterface, "korvel.util.XChangesNotifier")
    virtual void addChangesListener(korvel::model::Reference<XChangesListener> const& listener) = 0;
    virtual void
    removeChangesListener(korvel::model::Reference<XChangesListener> const& listener) = 0;

protected:
    ~XChangesNotifier() override;
};
} // namespace korvel::util
