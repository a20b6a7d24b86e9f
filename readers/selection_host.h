#pragma once
// What an Info reader needs of the page that started it: the four choices it hands on to the settings box,
// and which family that box shows, since a choice meant for another family is dropped.
//
// Threads: called on the GUI thread only; the Info posts its calls there.

#include <QObject>
#include <QPointer>

class SelectionHost {
public:
    // The code of the family whose settings are shown now.
    virtual int shown_console() const = 0;

    virtual void select_rom_size(int value) = 0;
    virtual void select_mmc_type(int value) = 0;
    virtual void select_ram_size(int value) = 0;
    virtual void select_ram_type(int value) = 0;

protected:
    ~SelectionHost() = default;
};

// A host that is also a QObject, held so that it reads as null once the object is destroyed.
class SelectionHostPointer {
public:
    SelectionHostPointer() = default;

    template <class Page>
    SelectionHostPointer& operator=(Page* page) {
        object_ = page;
        host_ = page;
        return *this;
    }

    bool isNull() const { return object_.isNull(); }
    // Null once the host is gone.
    SelectionHost* get() const { return object_ ? host_ : nullptr; }

private:
    QPointer<QObject> object_;
    SelectionHost* host_ = nullptr;
};
