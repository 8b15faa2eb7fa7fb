// korvel.util: change notification of configuration nodes, and Color.
#pragma once

#include <korvel/lang/Locale.hxx>
#include <korvel/uno/Any.hxx>
#include <korvel/uno/Sequence.hxx>

#include <cstdint>

namespace korvel::util
{
// 0x00RRGGBB.
using Color = std::int32_t;

struct ElementChange
{
    korvel::uno::Any Accessor; // the changed value's path, as a string
    korvel::uno::Any Element;  // its new value
    korvel::uno::Any ReplacedElement;
};

struct ChangesEvent : korvel::lang::EventObject
{
    korvel::uno::Any Base; // the path of the notifying node
    korvel::uno::Sequence<ElementChange> Changes;
};

class KORVEL_HOST_API XChangesListener : public korvel::lang::XEventListener
{
public:
    KORVEL_INTERFACE(XChangesListener, korvel::lang::XEventListener, "korvel.util.XChangesListener")
    virtual void changesOccurred(ChangesEvent const& event) = 0;

protected:
    ~XChangesListener() override;
};

class KORVEL_HOST_API XChangesNotifier : public korvel::uno::XInterface
{
public:
    KORVEL_INTERFACE(XChangesNotifier, korvel::uno::XInterface, "korvel.util.XChangesNotifier")
    virtual void addChangesListener(korvel::uno::Reference<XChangesListener> const& listener) = 0;
    virtual void
    removeChangesListener(korvel::uno::Reference<XChangesListener> const& listener) = 0;

protected:
    ~XChangesNotifier() override;
};
} // namespace korvel::util
