// The libraries the program loads on first use, loaded the same way (LoadLibraryW by file name,
// found on the search path) and each put to a small use.
#include <curl/curl.h>
#include <libxml/parser.h>
#include <libxml/xmlversion.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <zip.h>

// After curl's header, which needs winsock2.h included before windows.h.
#include <windows.h>

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

class Library
{
public:
  explicit Library(const wchar_t* name) : m_handle(LoadLibraryW(name))
  {
    if (m_handle == nullptr) {
      throw std::runtime_error("LoadLibraryW failed with error " + std::to_string(GetLastError()));
    }
  }

  // The address of an exported function, typed as the declaration it has in the library's header.
  template <typename Declared> Declared* function(const char* name) const
  {
    return reinterpret_cast<Declared*>(address(name));
  }

  // The address of an exported variable.
  template <typename Type> Type* variable(const char* name) const
  {
    return static_cast<Type*>(address(name));
  }

private:
  void* address(const char* name) const
  {
    void* found = reinterpret_cast<void*>(GetProcAddress(m_handle, name));
    if (found == nullptr) {
      throw std::runtime_error(std::string("no symbol ") + name);
    }
    return found;
  }

  HMODULE m_handle;
};

std::string hex(const unsigned char* bytes, unsigned int size)
{
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < size; ++i) {
    text += digits[bytes[i] >> 4];
    text += digits[bytes[i] & 0xf];
  }
  return text;
}

TEST(Libraries, CurlSpeaksOnlyHttpAndHttpsThroughSchannel)
{
  const Library curl(L"libcurl.dll");
  EXPECT_STREQ(curl.function<decltype(curl_version)>("curl_version")(),
               "libcurl/" LIBCURL_VERSION " Schannel");
  const curl_version_info_data* info =
      curl.function<decltype(curl_version_info)>("curl_version_info")(CURLVERSION_NOW);
  EXPECT_STREQ(info->ssl_version, "Schannel");
  EXPECT_NE(info->features & CURL_VERSION_SSL, 0);
  std::set<std::string> protocols;
  for (const char* const* protocol = info->protocols; *protocol != nullptr; ++protocol) {
    protocols.insert(*protocol);
  }
  EXPECT_EQ(protocols, (std::set<std::string>{"http", "https"}));
}

TEST(Libraries, LibcryptoDigestsWithTheSha2FamilyCngLacksInPart)
{
  const Library crypto(L"libcrypto-3-x64.dll");
  EXPECT_STREQ(crypto.function<decltype(OpenSSL_version)>("OpenSSL_version")(OPENSSL_VERSION),
               OPENSSL_VERSION_TEXT);
  const auto digest = crypto.function<decltype(EVP_Digest)>("EVP_Digest");
  struct Case
  {
    const char* function;
    const char* digest_of_abc;
  };
  for (const Case& c : {
           Case{"EVP_sha224", "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7"},
           Case{"EVP_sha256", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
       }) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    const EVP_MD* md = crypto.function<decltype(EVP_sha256)>(c.function)();
    ASSERT_EQ(digest("abc", 3, out, &size, md, nullptr), 1) << c.function;
    EXPECT_EQ(hex(out, size), c.digest_of_abc) << c.function;
  }
}

TEST(Libraries, LibzipLoads)
{
  // Its import zlib1.dll is found too. Under Wine that is Wine's own copy (Wine's user32 needs
  // one), so that the prefix holds every DLL its DLLs import is checked by the script that builds
  // it, from their import tables.
  const Library zip(L"libzip.dll");
  EXPECT_STREQ(zip.function<decltype(zip_libzip_version)>("zip_libzip_version")(), LIBZIP_VERSION);
}

TEST(Libraries, Libxml2ParsesAndExportsItsFreeFunctionAsAVariable)
{
  const Library xml(L"libxml2.dll");
  xml.function<decltype(xmlCheckVersion)>("xmlCheckVersion")(LIBXML_VERSION);
  const char text[] = "<listing xmlns='urn:example'><item>1</item></listing>";
  xmlDoc* doc = xml.function<decltype(xmlReadMemory)>("xmlReadMemory")(
      text, sizeof text - 1, "listing.xml", nullptr, XML_PARSE_NONET);
  ASSERT_NE(doc, nullptr);
  xml.function<decltype(xmlFreeDoc)>("xmlFreeDoc")(doc);
  // xmlFree is a variable holding the deallocator, not a function.
  EXPECT_NE(*xml.variable<xmlFreeFunc>("xmlFree"), nullptr);
}

} // namespace
