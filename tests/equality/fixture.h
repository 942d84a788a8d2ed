// Test arrays for the equality suites, built directly with the header
// constructors and released by the pool that made them (children of cells and
// structs are pool arrays too, so nothing is released twice).
#pragma once
#include <gtest/gtest.h>

#include <complex>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <new>
#include <vector>

#include "core/array.h"
#include "core/field_names.h"
#include "equality/equality.h"
#include "mem/mem.h"

namespace eqtest {

using matrix::NanHandling;
using Dims = std::vector<std::uint64_t>;

// One stored entry of a sparse test array.
struct Entry {
    std::uint64_t row;
    std::uint64_t col;
    double re;
    double im = 0.0;
};

class ArrayPool {
public:
    ArrayPool() = default;
    ArrayPool(const ArrayPool&) = delete;
    ArrayPool& operator=(const ArrayPool&) = delete;
    ~ArrayPool()
    {
        for (ryArray_tag* a : arrays_) {
            release(a);
        }
    }

    // A zero-filled full array of class cls.
    ryArray_tag* full(int cls, const Dims& dims, bool complex = false)
    {
        const int code = cls + (complex ? 32 : 0);
        std::uint64_t n = 1;
        for (auto d : dims) {
            n *= d;
        }
        std::size_t bytes = static_cast<std::size_t>(n) * matrix::detail::element_size(code);
        return keep(new (storage()) ryArray_tag(code, bytes, true, dims.data(), dims.size()));
    }

    // A full array whose data holds values converted to T (complex arrays:
    // the interleaved parts in order).
    template <class T>
    ryArray_tag* full_of(int cls, const Dims& dims, std::initializer_list<T> values, bool complex = false)
    {
        ryArray_tag* a = full(cls, dims, complex);
        EXPECT_EQ(values.size() * sizeof(T),
                  a->numel() * matrix::detail::element_size(a->type_code()));
        std::memcpy(a->pdata_, values.begin(), values.size() * sizeof(T));
        return a;
    }

    template <class T>
    T* data(ryArray_tag* a)
    {
        return static_cast<T*>(a->pdata_);
    }

    // A sparse array of class cls (double, single or logical) holding the
    // entries in column order; room for nzmax (at least the entry count).
    ryArray_tag* sparse(int cls, std::uint64_t m, std::uint64_t n, std::vector<Entry> entries, bool complex = false,
                        std::uint64_t nzmax = 0)
    {
        if (nzmax < entries.size()) {
            nzmax = entries.size();
        }
        const int code = cls + (complex ? 32 : 0);
        ryArray_tag* a = keep(new (storage()) ryArray_tag(code, m, n, nzmax, true));
        auto* ir = static_cast<std::uint64_t*>(a->word1_);
        auto* jc = static_cast<std::uint64_t*>(a->word2_);
        std::uint64_t k = 0;
        for (std::uint64_t j = 0; j < n; ++j) {
            jc[j] = k;
            while (k < entries.size() && entries[k].col == j) {
                ir[k] = entries[k].row;
                store(a, k, entries[k]);
                ++k;
            }
        }
        jc[n] = k;
        EXPECT_EQ(k, entries.size()) << "entries must be in column order";
        return a;
    }

    ryArray_tag* cell(const Dims& dims) { return full(ryCELL_CLASS, dims); }

    // A struct of the named fields, every value NULL.
    ryArray_tag* structure(const Dims& dims, std::vector<const char*> names)
    {
        return keep(new (storage())
                        ryArray_tag(dims.data(), dims.size(), names.data(), static_cast<int>(names.size())));
    }

    // An object of class_name (interned), built as a struct.
    ryArray_tag* object(const Dims& dims, std::vector<const char*> names, const char* class_name)
    {
        ryArray_tag* a = structure(dims, names);
        a->class_id_ = ryOBJECT_CLASS;
        a->word3_ = new matrix::detail::ObjectClassRecord{class_name ? ut_symtab_add(class_name) : nullptr, 0, 0};
        return a;
    }

    // Sets slot k of a cell or struct (struct: e * field count + f).
    static void set(ryArray_tag* container, std::uint64_t k, ryArray_tag* value)
    {
        static_cast<ryArray_tag**>(container->pdata_)[k] = value;
    }

    // A real double array with the given values.
    ryArray_tag* doubles(const Dims& dims, std::initializer_list<double> v) { return full_of(ryDOUBLE_CLASS, dims, v); }

private:
    static void store(ryArray_tag* a, std::uint64_t k, const Entry& e)
    {
        const bool cx = a->is_complex();
        switch (a->class_id_) {
            case ryDOUBLE_CLASS: {
                auto* p = static_cast<double*>(a->pdata_);
                if (cx) {
                    p[2 * k] = e.re;
                    p[2 * k + 1] = e.im;
                } else {
                    p[k] = e.re;
                }
                break;
            }
            case rySINGLE_CLASS: {
                auto* p = static_cast<float*>(a->pdata_);
                if (cx) {
                    p[2 * k] = static_cast<float>(e.re);
                    p[2 * k + 1] = static_cast<float>(e.im);
                } else {
                    p[k] = static_cast<float>(e.re);
                }
                break;
            }
            default:
                static_cast<unsigned char*>(a->pdata_)[k] = static_cast<unsigned char>(e.re);
                break;
        }
    }

    static void* storage()
    {
        void* p = ::operator new(sizeof(ryArray_tag));
        // The class words are left to each class; start them all NULL.
        std::memset(p, 0, sizeof(ryArray_tag));
        return p;
    }

    ryArray_tag* keep(ryArray_tag* a)
    {
        arrays_.push_back(a);
        return a;
    }

    static void release(ryArray_tag* a)
    {
        const bool sparse = a->is_sparse();
        // Drops the field-name table and a class record (also one that an
        // equality test attached).
        matrix::detail::release_struct_words(a);
        foundation::core::mem::aligned_heap::free(a->pdata_);
        if (sparse) {
            foundation::core::mem::aligned_heap::free(a->word1_);
            foundation::core::mem::aligned_heap::free(a->word2_);
        }
        a->free_dims_list();
        ::operator delete(a);
    }

    std::vector<ryArray_tag*> arrays_;
};

}  // namespace eqtest
