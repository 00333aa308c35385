#pragma once

#include <QByteArray>

// Where the desktop keeps secrets for the user; holds the key that seals the
// settings file's passwords.
class Keyring {
public:
    struct Answer {
        enum Status {
            Found,      // key holds the stored key
            Missing,    // the keyring works and holds no key yet
            Unavailable // no keyring, or it refused: never replace what it may hold
        };
        Status status = Unavailable;
        QByteArray key;
    };

    virtual ~Keyring() = default;
    virtual Answer lookupKey() = 0;
    virtual bool storeKey(const QByteArray& key) = 0;
};
