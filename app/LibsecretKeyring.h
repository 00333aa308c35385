#pragma once

#include "Keyring.h"

// The desktop's Secret Service, reached through libsecret. Without a session
// bus it answers Unavailable at once instead of waiting on D-Bus.
class LibsecretKeyring : public Keyring {
public:
    Answer lookupKey() override;
    bool storeKey(const QByteArray& key) override;

    // True when a session bus address is known; says nothing about whether a
    // secret service answers on it.
    static bool sessionBusKnown();
};
