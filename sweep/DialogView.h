#pragma once

#include "xlsx/Types.h"

#include <string>

// What the sweep threads may ask of the window that shows a sweep. Every call
// comes from a sweep thread; an implementation must be safe to call from there.
class DialogView {
public:
    virtual ~DialogView() = default;

    virtual void SetStatusText(const std::string& text) = 0;
    virtual void AddSheetName(const std::string& name) = 0;
    // The same with the sheet's tab state, for a view that marks hidden
    // sheets; the name is the sheet's own either way.
    virtual void AddSheet(const std::string& name, xlsx::SheetState state)
    {
        (void)state;
        AddSheetName(name);
    }
    virtual void EnableSelectButton(bool on) = 0;
    virtual void EnableStartButton(bool on) = 0;
    virtual void EnableSheetList(bool on) = 0;
    // Returns only once the user has dismissed the message.
    virtual void ShowMessage(const std::string& text) = 0;
    // After a failed save: shows text and lets the user pick another place
    // for the painted workbook. False when this view cannot offer that (the
    // caller then reports the failure); true with *path empty when the user
    // declined, having seen text.
    virtual bool offerSaveElsewhere(const std::string& text, std::string* path)
    {
        (void)text;
        (void)path;
        return false;
    }
    // After a ticked sheet could not be read: true when the user can tick
    // again, so the sheets stay offered; false ends the sweep.
    virtual bool offersSheetsAgain() const { return false; }
    // When the ticked sheets hold no address: true saves the copy all the
    // same, unpainted; false writes nothing and says so, after which a view
    // that offers the sheets again lets the user tick others.
    virtual bool savesWithoutAddresses() const { return true; }
    virtual void CloseDialog() = 0;
};
