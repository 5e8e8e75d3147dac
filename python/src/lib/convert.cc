/*
 * Turns the raw arguments of a vectorcall into C++ values. The binder sorts positional and keyword
 * arguments into one borrowed slot per parameter, the converters copy a slot's object out as a
 * number, text, flag or list, and a last step adds the parameter's name to the exception of a
 * failed conversion. Bad input is reported by a false or empty return with a Python exception
 * pending, so the caller must hold the interpreter lock and stop at the first failure.
 */
#include "convert.h"

#include <string>
#include <utility>

#include "cached_objects.h"
#include "errors.h"
#include "fault.h"
#include "py_ref.h"
#include "python_error.h"

namespace tarvex_py {
namespace {

// 'a'; 'a' and 'b'; 'a', 'b', and 'c'.
std::string joined_names(const std::vector<std::string_view>& names) {
  std::string joined;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) joined += names.size() == 2 ? " and " : (i + 1 == names.size() ? ", and " : ", ");
    joined += '\'';
    joined += names[i];
    joined += '\'';
  }
  return joined;
}

// The constant false lets the binder set the error and leave in a single return statement.
bool fail_binding(std::string message) {
  (void)new_type_error(std::move(message)).raise();
  return false;
}

std::optional<uint64_t> long_to_u64(PyObject* number) {
  unsigned long long value = PyLong_AsUnsignedLongLong(number);
  // 2^64 - 1 is both a legal value and the error marker, so only a pending exception tells them
  // apart. No older exception may be pending on entry, or that value would read as a failure.
  // Negative ints and ints from 2^64 up end here with OverflowError.
  if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return std::nullopt;
  return static_cast<uint64_t>(value);
}

// A numpy boolean scalar: its type's module is "numpy" and its name "bool_" (numpy 1) or "bool".
bool is_numpy_bool_type(PyObject* type) {
  OwnedRef module = OwnedRef::steal(PyObject_GetAttrString(type, "__module__"));
  if (!module || !PyUnicode_Check(module.get()) ||
      PyUnicode_CompareWithASCIIString(module.get(), "numpy") != 0) {
    // A "no" must leave no exception behind, because the caller goes on to raise its own; clearing
    // is harmless when the lookup worked and only the name differed.
    PyErr_Clear();
    return false;
  }
  std::optional<std::string> name = type_name(type);
  if (!name) {
    PyErr_Clear();
    return false;
  }
  return *name == "bool_" || *name == "bool";
}

}  // namespace

bool bind_arguments(const Signature& signature, PyObject* const* args, Py_ssize_t nargs,
                    PyObject* kwnames, std::span<PyObject*> slots) {
  const std::string function = std::string(signature.function) + "()";
  const size_t count = signature.parameters.size();
  if (slots.size() != count) tarvex_core::fault("argument slots do not match the parameters");
  // Null stands for "not given"; the duplicate test and the missing test below both read it.
  for (PyObject*& slot : slots) slot = nullptr;

  const auto given = static_cast<size_t>(nargs);
  // Must come before the copy into the slots, which would otherwise run past their end.
  if (given > count) {
    const char* verb = given == 1 ? "was" : "were";
    // With 1 of 6 parameters required and 7 values given, the text reads "takes from 1 to 6
    // positional arguments but 7 were given".
    std::string message = signature.required == count
                              ? function + " takes " + std::to_string(count) +
                                    " positional arguments but " + std::to_string(given) + " " +
                                    verb + " given"
                              : function + " takes from " + std::to_string(signature.required) +
                                    " to " + std::to_string(count) + " positional arguments but " +
                                    std::to_string(given) + " " + verb + " given";
    return fail_binding(std::move(message));
  }
  for (size_t i = 0; i < given; ++i) slots[i] = args[i];

  const Py_ssize_t keywords = kwnames != nullptr ? PyTuple_Size(kwnames) : 0;
  if (keywords < 0) return false;
  for (Py_ssize_t k = 0; k < keywords; ++k) {
    PyObject* key = PyTuple_GetItem(kwnames, k);
    if (key == nullptr) return false;
    Py_ssize_t size = 0;
    const char* data = PyUnicode_Check(key) ? PyUnicode_AsUTF8AndSize(key, &size) : nullptr;
    // Two cases meet here: a key that is no str has set no exception yet, while a str that cannot
    // be encoded as UTF-8 has already set its own, which is kept.
    if (data == nullptr) {
      if (!PyErr_Occurred()) return fail_binding(function + " keywords must be strings");
      return false;
    }
    const std::string_view name(data, static_cast<size_t>(size));
    size_t index = 0;
    while (index < count && name != signature.parameters[index]) ++index;
    if (index == count) {
      return fail_binding(function + " got an unexpected keyword argument '" + std::string(name) +
                          "'");
    }
    // The slot may have been filled by position or by an earlier keyword of the same name.
    if (slots[index] != nullptr) {
      return fail_binding(function + " got multiple values for argument '" + std::string(name) +
                          "'");
    }
    // Keyword values follow the positional ones in the same array, in the order of the names: with
    // 2 positional arguments, keyword 1 is at index 3.
    slots[index] = args[nargs + k];
  }

  // Gathers the absent names first so that one error lists them together; optional parameters stay
  // null for the caller to default.
  std::vector<std::string_view> missing;
  for (size_t i = 0; i < signature.required; ++i) {
    if (slots[i] == nullptr) missing.emplace_back(signature.parameters[i]);
  }
  if (!missing.empty()) {
    return fail_binding(function + " missing " + std::to_string(missing.size()) +
                        " required positional " + (missing.size() == 1 ? "argument" : "arguments") +
                        ": " + joined_names(missing));
  }
  return true;
}

std::optional<uint64_t> to_u64(PyObject* obj) {
  if (PyLong_Check(obj)) return long_to_u64(obj);
  // Objects without `__index__`, such as floats, fail here with the interpreter's TypeError
  // instead of being truncated.
  OwnedRef index = OwnedRef::steal(PyNumber_Index(obj));
  if (!index) return std::nullopt;
  return long_to_u64(index.get());
}

std::optional<std::string> to_text(PyObject* obj) {
  if (!PyUnicode_Check(obj)) {
    (void)raise_downcast_error(obj, "str");
    return std::nullopt;
  }
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(obj, &size);
  if (data == nullptr) return std::nullopt;
  // The buffer belongs to the str, hence the copy; passing the size keeps embedded null
  // characters.
  return std::string(data, static_cast<size_t>(size));
}

std::optional<bool> to_bool(PyObject* obj) {
  // Compared by identity, so the ints 1 and 0 are not taken for flags.
  if (obj == Py_True) return true;
  if (obj == Py_False) return false;
  PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(obj));
  if (!is_numpy_bool_type(type)) {
    (void)raise_downcast_error(obj, "bool");
    return std::nullopt;
  }
  // Fetched from the type, so the method is unbound and the object is passed to it explicitly
  // below.
  OwnedRef method = OwnedRef::steal(PyObject_GetAttrString(type, "__bool__"));
  if (!method) {
    // Only a missing attribute is reworded as a TypeError; other failures of the lookup pass
    // through unchanged.
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return std::nullopt;
    PyErr_Clear();
    std::optional<std::string> name = type_name(type);
    if (!name) return std::nullopt;
    (void)new_type_error("object of type '" + *name + "' does not define a '__bool__' conversion")
        .raise();
    return std::nullopt;
  }
  OwnedRef result = OwnedRef::steal(PyObject_CallFunctionObjArgs(method.get(), obj, nullptr));
  if (!result) return std::nullopt;
  // Calling the method directly skips the interpreter's own check of its result, so the result has
  // to be tested here.
  if (result.get() == Py_True) return true;
  if (result.get() == Py_False) return false;
  (void)raise_downcast_error(result.get(), "bool");
  return std::nullopt;
}

std::optional<std::vector<std::string>> to_text_list(PyObject* obj) {
  // A str is itself a sequence of one-character strs: without this test "abc" would become the
  // list "a", "b", "c".
  if (PyUnicode_Check(obj)) {
    (void)new_type_error("'str' object cannot be converted to a list of str").raise();
    return std::nullopt;
  }
  if (!PySequence_Check(obj)) {
    // `collections.abc.Sequence`, named in the error for an object that is no sequence.
    PyObject* sequence = cached_object(CachedObject::SequenceClass);
    if (sequence == nullptr) return std::nullopt;
    std::optional<std::string> name = type_name(sequence);
    if (!name) return std::nullopt;
    (void)raise_downcast_error(obj, *name);
    return std::nullopt;
  }
  std::vector<std::string> texts;
  const Py_ssize_t length = PyObject_Size(obj);
  if (length < 0) {
    PyErr_Clear();  // only a size hint
  } else {
    texts.reserve(static_cast<size_t>(length));
  }
  OwnedRef iterator = OwnedRef::steal(PyObject_GetIter(obj));
  if (!iterator) return std::nullopt;
  while (OwnedRef item = OwnedRef::steal(PyIter_Next(iterator.get()))) {
    std::optional<std::string> text = to_text(item.get());
    if (!text) return std::nullopt;
    texts.push_back(*std::move(text));
  }
  // The iterator returns null both at its end and on an error; only the pending exception tells a
  // full list from a broken one.
  if (PyErr_Occurred()) return std::nullopt;
  return texts;
}

void note_argument(std::string_view name) {
  // Takes the exception out of the thread first, so that the calls below run with none pending and
  // can fail without replacing it.
  FetchedError error = FetchedError::fetch_normalized();
  if (PyObject* value = error.value()) {
    OwnedRef add_note = OwnedRef::steal(PyObject_GetAttrString(value, "add_note"));
    if (add_note) {
      const std::string note = "while processing '" + std::string(name) + "'";
      OwnedRef text = OwnedRef::steal(
          PyUnicode_DecodeUTF8(note.data(), static_cast<Py_ssize_t>(note.size()), "replace"));
      if (text) {
        OwnedRef done =
            OwnedRef::steal(PyObject_CallFunctionObjArgs(add_note.get(), text.get(), nullptr));
      }
    }
    PyErr_Clear();  // no add_note (before 3.11) or a failing one: the error goes without the note
  }
  std::move(error).restore();
}

}  // namespace tarvex_py
