#include "support/signed_pe.h"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/fixtures.h"

namespace tarnwick::test {
namespace {

namespace fs = std::filesystem;

void put(std::vector<unsigned char>& bytes, std::size_t at, std::uint64_t value, int size) {
    for (int i = 0; i < size; ++i) bytes[at + i] = static_cast<unsigned char>(value >> (8 * i));
}

}  // namespace

void write_small_pe(const fs::path& path) {
    std::vector<unsigned char> pe(1024, 0);
    pe[0] = 'M';
    pe[1] = 'Z';
    put(pe, 0x3c, 0x40, 4);  // where the PE header starts
    pe[0x40] = 'P';
    pe[0x41] = 'E';
    // COFF header: i386, one section, a 224-byte optional header, an executable image.
    put(pe, 0x44, 0x14c, 2);
    put(pe, 0x46, 1, 2);
    put(pe, 0x54, 0xe0, 2);
    put(pe, 0x56, 0x0102, 2);
    // PE32 optional header.
    const std::size_t o = 0x58;
    put(pe, o, 0x10b, 2);
    put(pe, o + 4, 0x200, 4);      // size of code
    put(pe, o + 16, 0x1000, 4);    // entry point
    put(pe, o + 20, 0x1000, 4);    // base of code
    put(pe, o + 24, 0x1000, 4);    // base of data
    put(pe, o + 28, 0x400000, 4);  // image base
    put(pe, o + 32, 0x1000, 4);    // section alignment
    put(pe, o + 36, 0x200, 4);     // file alignment
    put(pe, o + 40, 4, 2);         // operating system version
    put(pe, o + 48, 4, 2);         // subsystem version
    put(pe, o + 56, 0x2000, 4);    // size of image
    put(pe, o + 60, 0x200, 4);     // size of headers
    put(pe, o + 68, 2, 2);         // GUI subsystem
    put(pe, o + 72, 0x100000, 4);  // stack reserve
    put(pe, o + 76, 0x1000, 4);    // stack commit
    put(pe, o + 80, 0x100000, 4);  // heap reserve
    put(pe, o + 84, 0x1000, 4);    // heap commit
    put(pe, o + 92, 16, 4);        // data directories, all empty
    // The one section.
    const std::size_t s = o + 0xe0;
    for (int i = 0; i < 5; ++i) pe[s + i] = static_cast<unsigned char>(".text"[i]);
    put(pe, s + 8, 0x200, 4);
    put(pe, s + 12, 0x1000, 4);
    put(pe, s + 16, 0x200, 4);
    put(pe, s + 20, 0x200, 4);
    put(pe, s + 36, 0x60000020, 4);
    pe[0x200] = 0xc3;  // ret
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(pe.data()), static_cast<std::streamsize>(pe.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

CodeSigner make_code_signer(const fs::path& folder) {
    fs::create_directories(folder);
    CodeSigner signer{folder / "ca.crt", folder / "signer.crt", folder / "signer.key"};
    std::string dir = "'" + folder.string() + "'";
    const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    run_quietly(
        "openssl req -x509" + ec + " -keyout " + dir + "/ca.key -out " + dir +
        "/ca.crt -days 2 -subj /CN=Tarnwick-Test-Code-CA -addext basicConstraints=critical,CA:TRUE"
        " -addext keyUsage=keyCertSign");
    run_quietly("openssl req" + ec + " -keyout " + dir + "/signer.key -out " + dir +
                "/signer.csr -subj /CN=Tarnwick-Test-Signer");
    std::ofstream(folder / "signer.ext")
        << "extendedKeyUsage=codeSigning\nkeyUsage=digitalSignature\n";
    run_quietly("openssl x509 -req -in " + dir + "/signer.csr -CA " + dir + "/ca.crt -CAkey " +
                dir + "/ca.key -CAcreateserial -out " + dir + "/signer.crt -days 2 -extfile " +
                dir + "/signer.ext");
    return signer;
}

void sign_pe(const CodeSigner& signer, const fs::path& in, const fs::path& out) {
    run_quietly("osslsigncode sign -certs '" + signer.certificate.string() + "' -key '" +
                signer.key.string() + "' -in '" + in.string() + "' -out '" + out.string() + "'");
}

}  // namespace tarnwick::test
