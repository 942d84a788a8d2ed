// The demonstration host: starts the module in library mode, loads the
// extension modules (*.rymod) of the directory it is given, and calls each
// module's gateway the way the environment does: inside a new array-list and
// alloc-list context, keeping the outputs and destroying (and reporting) the
// temporaries the module left behind.
#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <exception>

#include "ry/matrix.h"

// The host reaches the library only through its installed headers: ry.h and
// the host interface under ry/.

namespace {

namespace api = matrix::detail::noninlined::ry_array_api;
constexpr int kOutputs = 5;

std::uint64_t element_count(const ryArray* a)
{
    std::uint64_t n = 1;
    for (std::size_t i = 0; i < a->number_of_dims(); ++i) {
        n *= a->dim(i);
    }
    return n;
}

// Version names are ASCII.
std::string narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }

std::string dims_text(const ryArray* a)
{
    std::string s;
    for (std::size_t i = 0; i < a->number_of_dims(); ++i) {
        if (i != 0) {
            s += 'x';
        }
        s += std::to_string(a->dim(i));
    }
    return s;
}

template <class T>
void print_values(const ryArray* a, bool complex)
{
    const auto* p = static_cast<const T*>(a->pdata_);
    const std::uint64_t n = std::min<std::uint64_t>(element_count(a), 12);
    for (std::uint64_t i = 0; i < n; ++i) {
        if (complex) {
            std::printf(" %g%+gi", static_cast<double>(p[2 * i]), static_cast<double>(p[2 * i + 1]));
        } else {
            std::printf(" %g", static_cast<double>(p[i]));
        }
    }
    if (element_count(a) > n) {
        std::printf(" ...");
    }
}

void print_array(const char* label, const ryArray* a)
{
    if (a == nullptr) {
        std::printf("  %s: (none)\n", label);
        return;
    }
    std::printf("  %s: %s %s%s%s", label, dims_text(a).c_str(), a->is_complex() ? "complex " : "",
                a->is_sparse() ? "sparse " : "", api::ryArrayClassIDName(static_cast<ryClassID>(a->class_id_)));
    if (a->pdata_ != nullptr && !a->is_sparse()) {
        std::printf(" =");
        const bool cx = a->is_complex();
        switch (a->class_id_) {
        case ryDOUBLE_CLASS: print_values<double>(a, cx); break;
        case rySINGLE_CLASS: print_values<float>(a, cx); break;
        case ryINT8_CLASS: print_values<std::int8_t>(a, cx); break;
        case ryUINT8_CLASS: print_values<std::uint8_t>(a, cx); break;
        case ryINT16_CLASS: print_values<std::int16_t>(a, cx); break;
        case ryUINT16_CLASS: print_values<std::uint16_t>(a, cx); break;
        case ryINT32_CLASS: print_values<std::int32_t>(a, cx); break;
        case ryUINT32_CLASS: print_values<std::uint32_t>(a, cx); break;
        case ryINT64_CLASS: print_values<std::int64_t>(a, cx); break;
        case ryUINT64_CLASS: print_values<std::uint64_t>(a, cx); break;
        case ryLOGICAL_CLASS: print_values<std::uint8_t>(a, false); break;
        case ryCHAR_CLASS: {
            // Row by row: the matrix is stored column by column.
            const auto* u = static_cast<const char16_t*>(a->pdata_);
            const std::uint64_t m = a->dim(0), n = m != 0 ? element_count(a) / m : 0;
            for (std::uint64_t i = 0; i < m; ++i) {
                std::u16string row;
                for (std::uint64_t j = 0; j < n; ++j) {
                    row += u[j * m + i] != 0 ? u[j * m + i] : u' ';
                }
                std::string text;
                for (char16_t c : row) {
                    text += c < 0x80 ? static_cast<char>(c) : '?';
                }
                std::printf(" \"%s\"", text.c_str());
            }
            break;
        }
        case ryCELL_CLASS: {
            const auto* e = static_cast<ryArray* const*>(a->pdata_);
            std::uint64_t empty = 0;
            for (std::uint64_t i = 0; i < element_count(a); ++i) {
                empty += e[i] == nullptr;
            }
            std::printf(" %llu empty cells", static_cast<unsigned long long>(empty));
            break;
        }
        case rySTRUCT_CLASS: {
            const char* const* names = a->get_struct_field_names();
            std::printf(" fields");
            for (int k = 0; k < a->get_number_of_struct_fields(); ++k) {
                std::printf(" %s", names[k]);
            }
            break;
        }
        default:
            break;
        }
    }
    std::printf("\n");
}

// One call of a module's gateway in its own array-list and alloc-list
// context.
void call_module(const std::string& name, ryGatewayFunction gateway, int nrhs, const ryArray* prhs[])
{
    ryArray* plhs[kOutputs] = {};
    const int array_depth = matrix::ryEnterNewArrayListContext();
    const int alloc_depth = matrix::ryEnterNewAllocListContext();
    try {
        // The guard brackets the call: inputs' separate-complex views are
        // marked stale, and when it ends the outputs the module wrote
        // through the older interface are handed back to interleaved data.
        matrix::ZepFunctionGuard guard(kOutputs, plhs, nrhs, const_cast<ryArray**>(prhs));
        gateway(kOutputs, plhs, nrhs, prhs);
    } catch (const std::exception& e) {
        std::printf("  error: %s\n", e.what());
    } catch (...) {
        // The environment's errors are exceptions of its platform framework;
        // a host built on that framework catches them by their own type.
        std::printf("  error raised by the module\n");
    }
    // The host takes the outputs (local scope, off the call's list); what
    // is left on the list are temporaries the module forgot: the exit
    // destroys them as orphans.
    int kept = 0;
    for (ryArray* p : plhs) {
        if (p != nullptr) {
            api::rySetArrayScope(p, ryLOCAL_SCOPE);
            ++kept;
        }
    }
    const bool orphans = !matrix::isArrayListContextEmpty();
    const bool blocks_left = !matrix::isAllocListContextEmpty();
    matrix::ryRestorePreviousAllocListContext(alloc_depth);
    matrix::ryExitArrayListContext(array_depth, nullptr, 0, false);
    std::printf("  outputs kept: %d; forgotten temporaries destroyed as orphans: %s; unfreed ryMalloc blocks "
                "released: %s\n",
                kept, orphans ? "yes" : "no", blocks_left ? "yes" : "no");
    for (int i = 0; i < kOutputs; ++i) {
        const std::string label = "plhs[" + std::to_string(i) + "]";
        print_array(label.c_str(), plhs[i]);
        matrix::destroyArray(plhs[i]);
    }
    (void)name;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <directory of extension modules>\n", argv[0]);
        return 2;
    }
    matrix::initModule(matrix::LibraryMode);
    std::printf("libry demonstration host, library mode %d, interface %s\n", static_cast<int>(matrix::getMode()),
                narrow(matrix::get_current_version_name()).c_str());

    // Only regular files named *.rymod in the given directory are loaded.
    std::vector<std::filesystem::path> modules;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(argv[1], ec)) {
        if (entry.is_regular_file() && entry.path().extension() == ".rymod") {
            modules.push_back(entry.path());
        }
    }
    if (ec) {
        std::fprintf(stderr, "cannot read %s: %s\n", argv[1], ec.message().c_str());
        return 1;
    }
    std::sort(modules.begin(), modules.end());

    // The inputs: a 2x3 double matrix 1..6 and its shape; the host keeps
    // them (local scope), so no call context owns them.
    ryArray* x = ryCreateDoubleMatrix_800(2, 3, ryREAL);
    ryArray* shape = ryCreateDoubleMatrix_800(1, 2, ryREAL);
    for (int i = 0; i < 6; ++i) {
        static_cast<double*>(x->pdata_)[i] = i + 1;
    }
    static_cast<double*>(shape->pdata_)[0] = 2;
    static_cast<double*>(shape->pdata_)[1] = 3;
    api::rySetArrayScope(x, ryLOCAL_SCOPE);
    api::rySetArrayScope(shape, ryLOCAL_SCOPE);
    const ryArray* prhs[] = {x, shape};
    std::printf("input:\n");
    print_array("prhs[0]", x);
    print_array("prhs[1]", shape);

    int failures = 0;
    for (const auto& path : modules) {
        void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            std::printf("module %s: cannot load: %s\n", path.filename().c_str(), dlerror());
            ++failures;
            continue;
        }
        auto gateway = reinterpret_cast<ryGatewayFunction>(dlsym(handle, RY_GATEWAY_NAME));
        const auto* version = static_cast<const std::uint32_t*>(dlsym(handle, "ryInterfaceVersion"));
        std::printf("module %s (interface %s):\n", path.filename().c_str(),
                    version ? narrow(matrix::get_version_name(*version)).c_str() : "not declared");
        if (gateway == nullptr) {
            std::printf("  no gateway %s\n", RY_GATEWAY_NAME);
            ++failures;
        } else {
            call_module(path.filename().string(), gateway, 2, prhs);
        }
        dlclose(handle);
    }
    std::printf("host's array-list context empty at the end: %s\n", matrix::isArrayListContextEmpty() ? "yes" : "no");
    matrix::destroyArray(x);
    matrix::destroyArray(shape);
    return failures == 0 && !modules.empty() ? 0 : 1;
}
