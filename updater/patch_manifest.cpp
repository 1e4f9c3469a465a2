/*
 * Lists a folder's files as a sorted text of digests, sizes and paths, can sign that text, and
 * later decides whether a folder still matches it. Writing runs from Walk through DescribeFolder
 * and FormatManifest to Key::Sign. CheckPatch goes the other way: it parses the text, verifies the
 * signature over those same bytes, then compares a new walk and new hashes with the entries. Both
 * directions share the path rules, the hashing and the descriptor-relative opens that refuse links
 * below the folder. Failures come back as false with an error text, or as a Verdict whose first
 * finding ends the check.
 */
#include "updater/patch_manifest.h"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <map>
#include <set>

#include "corelib/fd.h"

namespace patch_manifest {

namespace {

constexpr size_t kHashBlock = 1024 * 1024;
constexpr int kMaxDepth = 32;  // folders below the patch folder; deeper is refused

std::string Errno(const std::string &what) { return what + ": " + std::strerror(errno); }

// The reason of OpenSSL's last failure, and the queue emptied so that no later call
// reports it again.
std::string OpenSslError() {
    // ERR_get_error takes the oldest queued entry, so when one call queued several, the first
    // cause is the one reported and the rest are dropped by the clear below.
    const unsigned long e = ERR_get_error();
    ERR_clear_error();
    if (e == 0) return "unknown OpenSSL error";
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    return buf;
}

struct MdCtxFree {
    void operator()(EVP_MD_CTX *c) const { EVP_MD_CTX_free(c); }
};
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;
struct BioFree {
    void operator()(BIO *b) const { BIO_free(b); }
};
using Bio = std::unique_ptr<BIO, BioFree>;

// Each byte gives two digits, high half first: 0x3f becomes '3' (0x3f >> 4 = 3) and 'f' (0x3f & 15
// = 15). FromHex is the inverse.
std::string Hex(const unsigned char *p, size_t n) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * n);
    for (size_t i = 0; i < n; ++i) {
        out += kDigits[p[i] >> 4];
        out += kDigits[p[i] & 15];
    }
    return out;
}

// Upper-case digits are refused so that a digest has a single spelling; CheckPatch can then
// compare digests as plain strings. An empty text passes when `digits` is 0.
bool IsLowerHex(std::string_view s, size_t digits) {
    return s.size() == digits && std::all_of(s.begin(), s.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// 128 hex digits -> 64 bytes.
bool FromHex(std::string_view s, std::string *out) {
    // The digits are checked before *out is touched, so a refused text leaves it unchanged. The
    // check also lets the lambda below tell digits from letters with one comparison: "a7" gives 10
    // * 16 + 7 = 167.
    if (s.size() % 2 != 0 || !IsLowerHex(s, s.size())) return false;
    out->clear();
    for (size_t i = 0; i < s.size(); i += 2) {
        auto v = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
        out->push_back(static_cast<char>(v(s[i]) * 16 + v(s[i + 1])));
    }
    return true;
}

bool HasControl(std::string_view s) {
    return std::any_of(s.begin(), s.end(), [](char c) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed and would
        // count as control characters, which would refuse every UTF-8 name with a non-ASCII
        // letter.
        const auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7f;
    });
}

// Splits text into lines; false when the text does not end with a line feed.
bool SplitLines(std::string_view text, std::vector<std::string_view> *lines) {
    // Text that ends with a line feed guarantees that the find below succeeds on each turn, so nl
    // is never npos. "a\nb\n" gives "a" and "b", and an empty line is kept as an empty view. The
    // views point into `text`, which must outlive them.
    if (text.empty() || text.back() != '\n') return false;
    size_t start = 0;
    while (start < text.size()) {
        const size_t nl = text.find('\n', start);
        lines->push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    return true;
}

// Reads a regular file `name` in `dir_fd`, at most kMaxManifestBytes, without following a
// link. 0 read; ENOENT missing; another errno value otherwise (EFBIG too large, EINVAL
// not a regular file).
int ReadSmallFileAt(int dir_fd, const char *name, std::string *out) {
    // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer; the fstat below then
    // refuses it by kind. With O_NOFOLLOW a link as the last component fails with ELOOP, which is
    // reported as EINVAL like any other member that is not a regular file.
    vlibc::UniqueFd fd(::openat(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return errno == ELOOP ? EINVAL : errno;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return errno;
    if (!S_ISREG(st.st_mode)) return EINVAL;
    // The size is tested before reading so that an oversized file costs nothing. It is tested
    // again while reading because the file may grow after the fstat; memory use thus stays within
    // the limit plus about one buffer.
    if (static_cast<uint64_t>(st.st_size) > kMaxManifestBytes) return EFBIG;
    out->clear();
    char buf[65536];
    for (;;) {
        const ssize_t n = vlibc::ReadRetry(fd.get(), buf, sizeof buf);
        if (n < 0) return errno;
        if (n == 0) return 0;
        out->append(buf, static_cast<size_t>(n));
        if (out->size() > kMaxManifestBytes) return EFBIG;
    }
}

// One member of a patch folder as found on disk.
struct Member {
    enum Kind { kFile, kDir, kLink, kOther } kind;
    uint64_t size;
};

// Every member below `dir_fd` into *members ("packages", "packages/a.spk"), links and
// other special files included but never followed or opened.
bool Walk(int dir_fd, const std::string &prefix, int depth, std::map<std::string, Member> *members,
          std::string *error) {
    // The patch folder itself has depth 0 and "a/b" has depth 2, so folders at depth 32 are still
    // read and one at 33 fails the walk. The bound also limits open descriptors, since each level
    // holds its folder and its DIR stream open while the levels below are walked.
    if (depth > kMaxDepth) {
        *error = "folders nested deeper than " + std::to_string(kMaxDepth) + " at " + prefix;
        return false;
    }
    // fdopendir takes over the descriptor it is given and closedir closes it, so the stream gets a
    // duplicate and dir_fd stays the caller's. The duplicate shares its read position with dir_fd:
    // a second Walk on the same descriptor would start at the end and find nothing, so open the
    // folder anew for another walk.
    const int dup = ::fcntl(dir_fd, F_DUPFD_CLOEXEC, 0);
    if (dup < 0) {
        *error = Errno("cannot read the folder " + (prefix.empty() ? std::string(".") : prefix));
        return false;
    }
    DIR *d = ::fdopendir(dup);
    if (d == nullptr) {
        ::close(dup);
        *error = Errno("cannot read the folder " + prefix);
        return false;
    }
    std::unique_ptr<DIR, int (*)(DIR *)> owner(d, ::closedir);
    std::vector<std::string> subdirs;
    // readdir returns null both at the end and on an error, and only errno tells them apart. It is
    // cleared here and again at the end of each turn, because the calls in the loop body may leave
    // a value behind.
    errno = 0;
    while (const dirent *e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        const std::string rel = prefix.empty() ? name : prefix + "/" + name;
        struct stat st {};
        if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            *error = Errno("cannot look at " + rel);
            return false;
        }
        // FIFOs, sockets and devices keep the initial kOther. They are recorded rather than
        // skipped, so that DescribeFolder can refuse them and CheckPatch can report them.
        Member m{Member::kOther, static_cast<uint64_t>(st.st_size)};
        if (S_ISREG(st.st_mode)) {
            m.kind = Member::kFile;
        } else if (S_ISDIR(st.st_mode)) {
            m.kind = Member::kDir;
            subdirs.push_back(name);
        } else if (S_ISLNK(st.st_mode)) {
            m.kind = Member::kLink;
        }
        (*members)[rel] = m;
        errno = 0;
    }
    if (errno != 0) {
        *error = Errno("cannot read the folder " + prefix);
        return false;
    }
    // Subfolders are entered after the listing is finished. A folder swapped for a link since its
    // fstatat makes the openat fail, so the walk does not leave the tree through it.
    for (const std::string &name : subdirs) {
        const std::string rel = prefix.empty() ? name : prefix + "/" + name;
        vlibc::UniqueFd sub(::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!sub) {
            *error = Errno("cannot open the folder " + rel);
            return false;
        }
        if (!Walk(sub.get(), rel, depth + 1, members, error)) return false;
    }
    return true;
}

// Compares the whole relative path, so just the two files at the top are exempt;
// "packages/manifest.vexa" is an ordinary file that has to be listed.
bool IsOwnFile(const std::string &rel) { return rel == kManifestName || rel == kSignatureName; }

// Opens the regular file `rel` below `dir_fd`, following no link on the way.
vlibc::UniqueFd OpenBelow(int dir_fd, const std::string &rel) {
    // O_NOFOLLOW guards only the last component of a path, so each folder is opened separately:
    // for "a/b/c", "a" from dir_fd, "b" from "a", then the file "c" from "b". A ".." would be
    // followed, so `rel` must come from Walk or have passed UnsafePathReason. The kind of the
    // final member is not tested here.
    vlibc::UniqueFd cur;
    int at = dir_fd;
    size_t start = 0;
    for (;;) {
        const size_t slash = rel.find('/', start);
        const std::string part =
            rel.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (slash == std::string::npos) {
            return vlibc::UniqueFd(
                ::openat(at, part.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        }
        vlibc::UniqueFd next(::openat(at, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next) return next;
        cur = std::move(next);
        // `at` is a borrowed number; `cur` keeps that folder open until the next component has
        // been opened from it.
        at = cur.get();
        start = slash + 1;
    }
}

PatchCheck Verdict_(Verdict v, std::string message) {
    PatchCheck c;
    c.verdict = v;
    c.message = std::move(message);
    return c;
}

std::string Quoted(const std::string &path) { return "\"" + path + "\""; }

}  // namespace

// ---- Manifest text -------------------------------------------------------------------------

bool ParseManifest(std::string_view text, std::vector<Entry> *entries, std::string *error) {
    // *entries is emptied first and filled line by line, so after a failure it may hold the
    // entries before the faulty line. Use it only when true is returned.
    entries->clear();
    std::vector<std::string_view> lines;
    if (!SplitLines(text, &lines)) {
        *error = text.empty() ? "the manifest is empty" : "the last line has no line feed";
        return false;
    }
    // lines[0] exists, because SplitLines succeeds only for text with at least one line feed. The
    // comparison is exact, so a header ending in a carriage return is refused.
    if (lines[0] != kManifestHeader) {
        *error = std::string("line 1: not \"") + kManifestHeader + "\"";
        return false;
    }
    for (size_t i = 1; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        const std::string where = "line " + std::to_string(i + 1) + ": ";
        const size_t sp1 = line.find(' ');
        // Only the first two spaces separate fields; later ones belong to the path, so in
        // "<digest> 10 my file" the path is "my file". A missing first space is passed on as npos,
        // so one test below covers both.
        const size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
        if (sp2 == std::string_view::npos) {
            *error = where + "not \"SHA256 SIZE PATH\"";
            return false;
        }
        Entry e;
        const std::string_view digest = line.substr(0, sp1);
        const std::string_view size = line.substr(sp1 + 1, sp2 - sp1 - 1);
        e.path = std::string(line.substr(sp2 + 1));
        if (!IsLowerHex(digest, 64)) {
            *error = where + "the SHA-256 is not 64 lower-case hex digits";
            return false;
        }
        e.sha256 = std::string(digest);
        // from_chars on an unsigned type takes no sign or leading blank and reports overflow
        // through ec. Comparing `end` refuses trailing text such as "10x". "0" is accepted but
        // "010" is not, so a number has one spelling.
        const auto [end, ec] = std::from_chars(size.data(), size.data() + size.size(), e.size, 10);
        if (size.empty() || ec != std::errc() || end != size.data() + size.size() ||
            (size.size() > 1 && size[0] == '0')) {
            *error = where + "the size is not a decimal number below 2^64";
            return false;
        }
        if (e.path.empty()) {
            *error = where + "no path";
            return false;
        }
        if (HasControl(e.path)) {
            *error = where + "the path holds a control character";
            return false;
        }
        // Requiring strictly rising paths catches disorder and duplicates by looking at the
        // previous entry alone. For "a", "b", "a" the third line is reported as unsorted, not as a
        // duplicate. std::string compares bytes as unsigned, the same order that FormatManifest
        // sorts by.
        if (!entries->empty() && !(entries->back().path < e.path)) {
            *error =
                where + (entries->back().path == e.path ? "the path " + Quoted(e.path) + " is listed twice"
                                                        : "the paths are not sorted");
            return false;
        }
        entries->push_back(std::move(e));
    }
    return true;
}

std::string FormatManifest(std::vector<Entry> entries) {
    // `entries` is a copy, so the caller's order is untouched. Sorting is needed because
    // ParseManifest refuses unsorted text, and it makes the signed bytes independent of the order
    // in which files were found.
    std::sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) { return a.path < b.path; });
    std::string text = std::string(kManifestHeader) + "\n";
    for (const Entry &e : entries) text += e.sha256 + " " + std::to_string(e.size) + " " + e.path + "\n";
    return text;
}

const char *UnsafePathReason(std::string_view path) {
    if (!path.empty() && path.front() == '/') return "is absolute";
    // `plain` is only remembered while the scan goes on, so a later ".." gives the more telling
    // reason: "a//../b" is reported as holding "..", not as merely not plain. For "a/" the last
    // turn sees an empty part after the slash and clears the flag. An empty path starts out not
    // plain.
    bool plain = !path.empty();
    size_t start = 0;
    for (;;) {
        const size_t slash = path.find('/', start);
        const std::string_view part =
            path.substr(start, slash == std::string_view::npos ? slash : slash - start);
        if (part == "..") return "holds \"..\"";
        if (part.empty() || part == ".") plain = false;
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return plain ? nullptr : "is not a plain relative path";
}

// ---- Hashing -------------------------------------------------------------------------------

std::string Sha256Hex(std::string_view data) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr) != 1) {
        (void)OpenSslError();  // cannot happen with the default provider; an empty digest never matches
        return "";
    }
    return Hex(md, len);
}

// Hashing starts at the descriptor's current position, so pass a freshly opened one to cover a
// whole file. *size counts the bytes actually hashed and may hold a partial count after a read
// error; *hex is set only on success.
bool Sha256Fd(int fd, std::string *hex, uint64_t *size, std::string *error) {
    MdCtx ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
        *error = "SHA-256: " + OpenSslError();
        return false;
    }
    std::unique_ptr<char[]> buf(new char[kHashBlock]);
    *size = 0;
    for (;;) {
        const ssize_t n = vlibc::ReadRetry(fd, buf.get(), kHashBlock);
        if (n < 0) {
            *error = Errno("read error");
            return false;
        }
        if (n == 0) break;
        if (EVP_DigestUpdate(ctx.get(), buf.get(), static_cast<size_t>(n)) != 1) {
            *error = "SHA-256: " + OpenSslError();
            return false;
        }
        *size += static_cast<uint64_t>(n);
    }
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(ctx.get(), md, &len) != 1) {
        *error = "SHA-256: " + OpenSslError();
        return false;
    }
    *hex = Hex(md, len);
    return true;
}

bool DescribeFolder(const std::string &dir, std::vector<Entry> *entries, std::string *error) {
    entries->clear();
    vlibc::UniqueFd root(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root) {
        *error = Errno("cannot open " + dir);
        return false;
    }
    std::map<std::string, Member> members;
    if (!Walk(root.get(), "", 0, &members, error)) return false;
    // The map iterates in byte order of the paths, so the entries come out sorted. Folders are
    // passed over because a manifest lists files; they appear only as parts of paths.
    for (const auto &[rel, m] : members) {
        if (IsOwnFile(rel) || m.kind == Member::kDir) continue;
        if (m.kind != Member::kFile) {
            *error = rel + " is not a regular file or a folder";
            return false;
        }
        // A line feed in a name would split its manifest line in two, and ParseManifest refuses
        // every control character, so such a folder fails here instead of yielding a manifest that
        // cannot be read back.
        if (HasControl(rel)) {
            *error = Quoted(rel) + ": a name with a control character cannot be listed";
            return false;
        }
        vlibc::UniqueFd fd = OpenBelow(root.get(), rel);
        if (!fd) {
            *error = Errno("cannot open " + rel);
            return false;
        }
        Entry e;
        e.path = rel;
        std::string why;
        // The size is the count from the hashing rather than the one the walk saw, so size and
        // digest describe the same bytes even if the file changed in between.
        if (!Sha256Fd(fd.get(), &e.sha256, &e.size, &why)) {
            *error = rel + ": " + why;
            return false;
        }
        entries->push_back(std::move(e));
    }
    return true;
}

// ---- Signatures and keys ---------------------------------------------------------------------

bool ParseSignature(std::string_view text, Signature *sig, std::string *error) {
    std::vector<std::string_view> lines;
    // Exactly three lines are accepted, so nothing can follow the signature. All checks come
    // before *sig is written, which leaves it unchanged when the text is refused.
    if (!SplitLines(text, &lines) || lines.size() != 3) {
        *error = "not three lines, each ended by a line feed";
        return false;
    }
    if (lines[0] != kSignatureHeader) {
        *error = std::string("line 1: not \"") + kSignatureHeader + "\"";
        return false;
    }
    if (!lines[1].starts_with("key ") || !IsLowerHex(lines[1].substr(4), 64)) {
        *error = "line 2: not \"key\" and 64 lower-case hex digits";
        return false;
    }
    if (!lines[2].starts_with("ed25519 ") || !IsLowerHex(lines[2].substr(8), 128)) {
        *error = "line 3: not \"ed25519\" and 128 lower-case hex digits";
        return false;
    }
    // The offsets 4 and 8 are the lengths of "key " and "ed25519 ". 128 digits decode to the 64
    // raw bytes that Key::Verify hands to OpenSSL.
    sig->keyId = std::string(lines[1].substr(4));
    return FromHex(lines[2].substr(8), &sig->signature);
}

std::string FormatSignature(const Signature &sig) {
    return std::string(kSignatureHeader) + "\nkey " + sig.keyId + "\ned25519 " +
           Hex(reinterpret_cast<const unsigned char *>(sig.signature.data()), sig.signature.size()) + "\n";
}

Key::Key() = default;
Key::~Key() { EVP_PKEY_free(pkey_); }
// The source gives up its pointer, so exactly one object frees the EVP_PKEY. Declaring the moves
// also removes the implicit copies, which would free it twice. A moved-from key has a null pkey_,
// and PublicPem, Sign and Verify test for that first.
Key::Key(Key &&o) noexcept
    : pkey_(std::exchange(o.pkey_, nullptr)), private_(o.private_), id_(std::move(o.id_)) {}
Key &Key::operator=(Key &&o) noexcept {
    // On self-assignment the free below would destroy the very key that is then kept, leaving a
    // dangling pointer.
    if (this != &o) {
        EVP_PKEY_free(pkey_);
        pkey_ = std::exchange(o.pkey_, nullptr);
        private_ = o.private_;
        id_ = std::move(o.id_);
    }
    return *this;
}

bool Key::ReadPem(std::string_view pem, bool allow_private, std::string *error) {
    *this = Key();
    // The limit also keeps the casts to int below in range. An earlier key has been dropped by
    // now, so a failure leaves this object empty rather than holding the old key.
    if (pem.size() > 64 * 1024) {
        *error = "too large for a key";
        return false;
    }
    Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!bio) {
        *error = OpenSslError();
        return false;
    }
    EVP_PKEY *k = PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr);
    bool is_private = false;
    if (k == nullptr && allow_private) {
        // The failed public-key attempt has queued errors and consumed the first BIO, so the queue
        // is cleared and a new BIO starts again at the first byte. BIO_new_mem_buf refers to the
        // caller's bytes without copying them; `pem` outlives both BIOs.
        ERR_clear_error();
        Bio again(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
        // No pass phrase prompt: an encrypted key is refused like any other unreadable one.
        auto no_pass = [](char *, int, int, void *) { return -1; };
        if (again) k = PEM_read_bio_PrivateKey(again.get(), nullptr, no_pass, nullptr);
        is_private = k != nullptr;
    }
    if (k == nullptr) {
        ERR_clear_error();
        *error = allow_private ? "not a PEM public or private key" : "not a PEM public key";
        return false;
    }
    // The new key is built in a local object, so each early return below frees `k`, and *this
    // receives it only when all checks have passed.
    Key key;
    key.pkey_ = k;  // owned from here on
    key.private_ = is_private;
    if (EVP_PKEY_get_base_id(k) != EVP_PKEY_ED25519) {
        *error = "not an Ed25519 key";
        return false;
    }
    unsigned char raw[32];
    // `len` is the buffer's capacity on entry and the number of bytes written on return; an
    // Ed25519 public key has 32. A private key yields its public half here, so both halves get the
    // same id and a signature names the id its public PEM will have.
    size_t len = sizeof raw;
    if (EVP_PKEY_get_raw_public_key(k, raw, &len) != 1 || len != sizeof raw) {
        *error = "the public key cannot be read: " + OpenSslError();
        return false;
    }
    key.id_ = Sha256Hex(std::string_view(reinterpret_cast<const char *>(raw), len));
    *this = std::move(key);
    return true;
}

bool Key::ReadPemFile(const std::string &path, bool allow_private, std::string *error) {
    std::string text;
    // The path is relative to the working directory unless absolute. Since the last component must
    // not be a link, a linked ".pem" is reported as not a regular file. Reading stops at the
    // manifest limit; ReadPem then applies its smaller one.
    const int rc = ReadSmallFileAt(AT_FDCWD, path.c_str(), &text);
    if (rc != 0) {
        *error = rc == EINVAL  ? "not a regular file"
                 : rc == EFBIG ? "too large for a key"
                               : std::strerror(rc);
        return false;
    }
    return ReadPem(text, allow_private, error);
}

std::string Key::PublicPem() const {
    if (pkey_ == nullptr) return "";
    Bio bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_PUBKEY(bio.get(), pkey_) != 1) {
        (void)OpenSslError();
        return "";
    }
    char *data = nullptr;
    // `data` points into memory the BIO owns, so the text is copied into a string before the BIO
    // is freed on return.
    const long n = BIO_get_mem_data(bio.get(), &data);
    return n > 0 ? std::string(data, static_cast<size_t>(n)) : "";
}

bool Key::Sign(std::string_view data, Signature *sig, std::string *error) const {
    if (pkey_ == nullptr || !private_) {
        *error = "signing needs a private key";
        return false;
    }
    MdCtx ctx(EVP_MD_CTX_new());
    unsigned char out[64];
    size_t len = sizeof out;
    // Ed25519 does its own hashing, so no digest is named, and OpenSSL offers it only as a
    // one-shot call over the whole message, not as updates in pieces. *sig is filled only after
    // success.
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, pkey_) != 1 ||
        EVP_DigestSign(ctx.get(), out, &len, reinterpret_cast<const unsigned char *>(data.data()),
                       data.size()) != 1) {
        *error = "Ed25519 signing failed: " + OpenSslError();
        return false;
    }
    sig->keyId = id_;
    sig->signature.assign(reinterpret_cast<const char *>(out), len);
    return true;
}

// sig.keyId is not looked at; only the bytes decide. A wrong signature and an OpenSSL failure both
// give false, so the caller cannot tell them apart.
bool Key::Verify(std::string_view data, const Signature &sig) const {
    if (pkey_ == nullptr) return false;
    MdCtx ctx(EVP_MD_CTX_new());
    const bool ok = ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey_) == 1 &&
                    EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char *>(sig.signature.data()),
                                     sig.signature.size(),
                                     reinterpret_cast<const unsigned char *>(data.data()), data.size()) == 1;
    ERR_clear_error();  // a signature that does not verify leaves its reason queued
    return ok;
}

TrustedKeys LoadTrustedKeys(const std::string &dir) {
    TrustedKeys out;
    DIR *d = ::opendir(dir.c_str());
    if (d == nullptr) return out;
    std::vector<std::string> names;
    while (const dirent *e = ::readdir(d)) {
        const std::string name = e->d_name;
        // The size test leaves out a file named just ".pem".
        if (name.size() > 4 && name.ends_with(".pem")) names.push_back(name);
    }
    (void)::closedir(d);
    // readdir's order is arbitrary; sorting makes the order in which keys are tried, and the list
    // of unusable ones, the same on every run.
    std::sort(names.begin(), names.end());
    for (const std::string &name : names) {
        Key key;
        std::string why;
        // Private keys are not allowed here, so a private key file in this folder ends up in
        // `unusable`, which still makes Installed() true.
        if (!key.ReadPemFile(dir + "/" + name, false, &why)) {
            out.unusable.push_back(name + ": " + why);
            continue;
        }
        // names and keys grow together: CheckPatch reports names[i] as the signer when keys[i]
        // verifies.
        out.names.push_back(name);
        out.keys.push_back(std::move(key));
    }
    return out;
}

// ---- The check ---------------------------------------------------------------------------

bool HasManifest(const std::string &patch_dir) {
    struct stat st {};
    // The entry itself is examined, so even a dangling link counts as a manifest; CheckPatch then
    // refuses it as broken instead of reporting that there is none.
    return ::fstatat(AT_FDCWD, (patch_dir + "/" + kManifestName).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

PatchCheck CheckPatch(const std::string &patch_dir, const std::string &keys_dir) {
    vlibc::UniqueFd root(::open(patch_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root) return Verdict_(Verdict::kCheckFailed, Errno("cannot open the patch folder " + patch_dir));

    // The manifest is read once and kept: the bytes parsed here are the ones the signature is
    // verified over. Reading it a second time could pair a valid signature with other entries.
    std::string text;
    int rc = ReadSmallFileAt(root.get(), kManifestName, &text);
    if (rc == ENOENT)
        return Verdict_(Verdict::kNoManifest, std::string("no manifest: ") + kManifestName + " is missing");
    if (rc == EINVAL || rc == EFBIG)
        return Verdict_(Verdict::kManifestBroken,
                        std::string("the manifest does not parse: ") + kManifestName +
                            (rc == EINVAL ? " is not a regular file" : " is too large"));
    if (rc != 0)
        return Verdict_(Verdict::kCheckFailed,
                        std::string("cannot read ") + kManifestName + ": " + std::strerror(rc));
    std::vector<Entry> entries;
    std::string why;
    if (!ParseManifest(text, &entries, &why))
        return Verdict_(Verdict::kManifestBroken, "the manifest does not parse: " + why);
    // This has to come before any listed path is used, because OpenBelow relies on ".." having
    // been ruled out.
    for (const Entry &e : entries) {
        if (const char *reason = UnsafePathReason(e.path))
            return Verdict_(Verdict::kUnsafePath,
                            "unsafe path in the manifest: " + Quoted(e.path) + " " + reason);
        if (IsOwnFile(e.path))
            return Verdict_(Verdict::kManifestBroken, "the manifest does not parse: it lists " +
                                                          Quoted(e.path) +
                                                          ", which cannot hold its own digest");
    }

    // Authenticity: with trusted keys installed, a signature by one of them is required.
    PatchCheck good;
    const TrustedKeys keys = LoadTrustedKeys(keys_dir);
    // With no key file installed the signature file is not even read, and the final message says
    // so. With only unusable keys this branch is still taken, the loop below has nothing to try,
    // and a well-formed signature ends in kUntrustedKey.
    if (keys.Installed()) {
        std::string sig_text;
        rc = ReadSmallFileAt(root.get(), kSignatureName, &sig_text);
        if (rc == ENOENT)
            return Verdict_(Verdict::kSignatureMissing, std::string("signature missing: the patch has no ") +
                                                            kSignatureName +
                                                            " and trusted keys are installed");
        Signature sig;
        if (rc != 0)
            return Verdict_(Verdict::kBadSignature,
                            std::string("bad signature: ") + kSignatureName + " cannot be read (" +
                                (rc == EINVAL ? "not a regular file" : std::strerror(rc)) + ")");
        if (!ParseSignature(sig_text, &sig, &why))
            return Verdict_(Verdict::kBadSignature,
                            std::string("bad signature: ") + kSignatureName + " does not parse: " + why);
        // Every key is tried until one verifies, whatever the key line says. `named` only picks
        // the refusal: a trusted key's id with a signature that does not verify is kBadSignature,
        // an unknown id is kUntrustedKey.
        bool named = false;
        for (size_t i = 0; i < keys.keys.size(); ++i) {
            if (keys.keys[i].Id() == sig.keyId) named = true;
            if (keys.keys[i].Verify(text, sig)) {
                good.authenticated = true;
                good.signer = keys.names[i];
                break;
            }
        }
        if (!good.authenticated) {
            if (named)
                return Verdict_(Verdict::kBadSignature,
                                "bad signature: the signature does not match the manifest (key " +
                                    sig.keyId.substr(0, 16) + ")");
            return Verdict_(Verdict::kUntrustedKey,
                            "signed by a key that is not trusted (key " + sig.keyId.substr(0, 16) + ")");
        }
    }

    // Integrity: the folder holds exactly the listed files, each as listed.
    std::map<std::string, Member> members;
    if (!Walk(root.get(), "", 0, &members, &why)) return Verdict_(Verdict::kCheckFailed, why);
    std::set<std::string> listed_dirs;
    for (const Entry &e : entries) {
        // Every folder on the way must be a folder, not a link to one.
        for (size_t slash = e.path.find('/'); slash != std::string::npos;
             slash = e.path.find('/', slash + 1)) {
            // For "packages/x/a" the turns test "packages", then "packages/x". Walk never descends
            // into links, so a file behind one is absent from `members`; looking at the folders
            // first gives the link as the reason instead of a missing file.
            const std::string dir = e.path.substr(0, slash);
            listed_dirs.insert(dir);
            const auto it = members.find(dir);
            if (it == members.end() || it->second.kind == Member::kFile || it->second.kind == Member::kOther)
                return Verdict_(Verdict::kFileMissing, "listed file missing: " + Quoted(e.path));
            if (it->second.kind == Member::kLink)
                return Verdict_(Verdict::kUnsafePath, "unsafe path in the manifest: " + Quoted(e.path) +
                                                          " goes through a symbolic link");
        }
        const auto it = members.find(e.path);
        if (it == members.end())
            return Verdict_(Verdict::kFileMissing, "listed file missing: " + Quoted(e.path));
        if (it->second.kind == Member::kLink)
            return Verdict_(Verdict::kUnsafePath,
                            "unsafe path in the manifest: " + Quoted(e.path) + " is a symbolic link");
        if (it->second.kind != Member::kFile)
            return Verdict_(Verdict::kUnsafePath,
                            "unsafe path in the manifest: " + Quoted(e.path) + " is not a regular file");
    }
    std::set<std::string> listed;
    for (const Entry &e : entries) listed.insert(e.path);
    for (const auto &[rel, m] : members) {
        if (IsOwnFile(rel) || listed.count(rel) != 0) continue;
        // A folder is accepted only if it lies on the way to a listed file. An empty folder, or
        // one leading to no listed file, is therefore reported as unlisted.
        if (m.kind == Member::kDir && listed_dirs.count(rel) != 0) continue;
        return Verdict_(Verdict::kUnlistedFile, "file not listed in the manifest: " + Quoted(rel));
    }
    // Sizes come from the walk and cost no reading, so a wrong size in the last file is found
    // before any large file is hashed. at() cannot throw, since the loop above found every entry.
    for (const Entry &e : entries) {
        const uint64_t size = members.at(e.path).size;
        if (size != e.size)
            return Verdict_(Verdict::kFileDiffers, "file differs from the manifest: " + Quoted(e.path) +
                                                       " has " + std::to_string(size) +
                                                       " bytes, the manifest says " + std::to_string(e.size));
    }
    for (const Entry &e : entries) {
        vlibc::UniqueFd fd = OpenBelow(root.get(), e.path);
        // The walk's findings may be out of date by now, so the kind is taken again from the
        // descriptor that will be hashed. O_NONBLOCK in OpenBelow lets a FIFO put in the file's
        // place reach this test without hanging.
        struct stat st {};
        if (!fd || ::fstat(fd.get(), &st) != 0)
            return Verdict_(Verdict::kCheckFailed, Errno("cannot open " + Quoted(e.path)));
        if (!S_ISREG(st.st_mode))  // replaced since the walk
            return Verdict_(Verdict::kUnsafePath,
                            "unsafe path in the manifest: " + Quoted(e.path) + " is not a regular file");
        std::string hex;
        uint64_t size = 0;
        if (!Sha256Fd(fd.get(), &hex, &size, &why))
            return Verdict_(Verdict::kCheckFailed, Quoted(e.path) + ": " + why);
        // The size is compared again, this time with the bytes actually read, which catches a file
        // that grew or shrank after the walk.
        if (size != e.size || hex != e.sha256)
            return Verdict_(Verdict::kFileDiffers,
                            "file differs from the manifest: " + Quoted(e.path) + " has another SHA-256");
    }
    // The verdict becomes kGood only here; until then it holds its default, kCheckFailed.
    good.verdict = Verdict::kGood;
    good.files = entries.size();
    good.message = std::to_string(entries.size()) + " files match the manifest; " +
                   (good.authenticated ? "signed by the trusted key " + good.signer
                                       : std::string("no trusted key installed: authenticity not checked"));
    return good;
}

// ---- Writing -------------------------------------------------------------------------------

bool WriteManifest(const std::string &dir, const Key *key, std::string *error) {
    const std::string manifest_path = dir + "/" + kManifestName;
    const std::string sig_path = dir + "/" + kSignatureName;
    std::vector<Entry> entries;
    // Listing, formatting and signing all finish before the first file is created, so a failure in
    // any of them leaves the folder untouched. An old manifest does not affect the result, because
    // DescribeFolder skips both own files.
    if (!DescribeFolder(dir, &entries, error)) return false;
    for (const Entry &e : entries) {
        if (const char *reason = UnsafePathReason(e.path)) {
            *error = Quoted(e.path) + " cannot be listed: it " + reason;
            return false;
        }
    }
    const std::string text = FormatManifest(entries);
    std::string sig_text;
    if (key != nullptr) {
        Signature sig;
        if (!key->Sign(text, &sig, error)) return false;
        sig_text = FormatSignature(sig);
    }
    // Each file is made new (an old one is never written through); what this call made is
    // removed again when a later step fails.
    auto write = [error](const std::string &path, const std::string &data) {
        // O_EXCL turns an existing file or link into an error, so an old manifest has to be
        // removed before this is called.
        vlibc::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
        if (!fd) {
            *error = Errno("cannot create " + path);
            return false;
        }
        // Closing is checked as well, because some file systems report a failed write only at that
        // point.
        if (vlibc::WriteAll(fd.get(), data.data(), data.size()) != 0 || fd.reset() != 0) {
            *error = Errno("cannot write " + path);
            (void)::unlink(path.c_str());  // made here: nothing of anyone else's is lost
            return false;
        }
        return true;
    };
    if (!write(manifest_path, text)) return false;
    if (key != nullptr && !write(sig_path, sig_text)) {
        (void)::unlink(manifest_path.c_str());  // made above
        return false;
    }
    return true;
}

}  // namespace patch_manifest
