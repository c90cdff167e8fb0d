#!/usr/bin/python3
# A reader of the vault's files written apart from the application, on PyNaCl and the standard
# library only: it unwraps the key store with the passphrase, derives each object's key and
# decrypts the object, so the tests know the format is what it says, not what the C++ reads back.
#   vault_reader.py <keystore.json> <passphrase> <object file> <object id> <output>
import base64, hashlib, hmac, json, struct, sys

from nacl import bindings as b

OBJECT_LABEL = b"tarnu.vault.object.v2"
WRAP_LABEL = b"tarnu.vault.keywrap.v2"
MESSAGE = 1 << 20


def hkdf(key, salt, info):
    prk = hmac.new(salt, key, hashlib.sha256).digest()
    return hmac.new(prk, info + b"\x01", hashlib.sha256).digest()


def unwrap(keystore_path, secret):
    store = json.load(open(keystore_path, "rb"))
    doc = json.loads(base64.b64decode(store["wrapped"]))
    assert doc["v"] == 2 and doc["kdf"] == "argon2id" and doc["p"] == 1
    kek = b.crypto_pwhash_alg(32, secret, base64.b64decode(doc["salt"]), doc["t"], doc["m"] * 1024,
                              b.crypto_pwhash_ALG_ARGON2ID13)
    return b.crypto_aead_xchacha20poly1305_ietf_decrypt(base64.b64decode(doc["wrapped"]), WRAP_LABEL,
                                                        base64.b64decode(doc["nonce"]), kek)


def decrypt(master, path, object_id, out_path):
    data = open(path, "rb").read()
    header = data[:48]
    assert header[:6] == b"KVLT\x02\x01" and struct.unpack("<I", header[8:12])[0] == MESSAGE
    assert header[28:44] == hashlib.sha256(object_id.encode()).digest()[:16]
    key = hkdf(master, header[12:28], OBJECT_LABEL)
    state = b.crypto_secretstream_xchacha20poly1305_state()
    b.crypto_secretstream_xchacha20poly1305_init_pull(state, data[48:72], key)
    at, out = 72, bytearray()
    while True:
        block = data[at:at + MESSAGE + 17]
        plain, tag = b.crypto_secretstream_xchacha20poly1305_pull(state, block, header)
        out += plain
        at += len(block)
        if tag == b.crypto_secretstream_xchacha20poly1305_TAG_FINAL:
            break
    assert at == len(data), "bytes after the final message"
    open(out_path, "wb").write(out)


if __name__ == "__main__":
    keystore, secret, obj, object_id, out = sys.argv[1:6]
    decrypt(unwrap(keystore, secret.encode()), obj, object_id, out)
