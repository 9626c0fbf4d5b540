/*
 * Makes a fresh Ed25519 key with OpenSSL for each object. Tests hand PublicPem to the installer
 * check as the publisher's key and serve Sign's output as a detached signature, so a signature
 * matches only under this one object's key.
 */
#pragma once
// An Ed25519 key pair made for one test, so a test can sign what its server hands out.
#include <QByteArray>
#include <openssl/evp.h>
#include <openssl/pem.h>

class TestSigningKey {
public:
    TestSigningKey() { key_ = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"); }
    ~TestSigningKey() { EVP_PKEY_free(key_); }
    TestSigningKey(const TestSigningKey&) = delete;
    TestSigningKey& operator=(const TestSigningKey&) = delete;

    QByteArray PublicPem() const
    {
        BIO* bio = BIO_new(BIO_s_mem());
        PEM_write_bio_PUBKEY(bio, key_);
        char* data = nullptr;
        // BIO_get_mem_data points into the BIO's own buffer, so the bytes are copied into the
        // QByteArray before BIO_free releases it.
        const long size = BIO_get_mem_data(bio, &data);
        QByteArray pem(data, static_cast<int>(size));
        BIO_free(bio);
        return pem;
    }
    QByteArray Sign(const QByteArray& message) const
    {
        // An Ed25519 signature is 64 bytes. EVP_DigestSign writes back the length it used, and the
        // array is trimmed to that length.
        QByteArray signature(64, '\0');
        size_t length = 64;
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        // Ed25519 takes no separate digest, so the digest argument is null and the whole message
        // is signed in one EVP_DigestSign call.
        EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key_);
        EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(signature.data()), &length,
                       reinterpret_cast<const unsigned char*>(message.constData()), static_cast<size_t>(message.size()));
        EVP_MD_CTX_free(ctx);
        signature.resize(static_cast<int>(length));
        return signature;
    }

private:
    EVP_PKEY* key_ = nullptr;
};
