// The VST3 form of a served plug-in, hosted as a Windows VST3 host hosts it:
// the module's DLL from its bundle, its component and edit controller
// connected to each other, the editor view attached to a Win32 window
// ("HWND"), sizes through IPlugFrame::resizeView and IPlugView::onSize, the
// scale through IPlugViewContentScaleSupport. The interfaces are the SDK's
// that the framework carries.

#include "PluginSession.h"

// This file defines the identifiers of the interfaces it includes.
#define INIT_CLASS_IID
#include "pluginterfaces/base/ibstream.h"
#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/base/smartpointer.h"
#include "pluginterfaces/gui/iplugview.h"
#include "pluginterfaces/gui/iplugviewcontentscalesupport.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivsthostapplication.h"
#include "pluginterfaces/vst/ivstmessage.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <iomanip>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace editorhost
{
namespace
{
    using namespace Steinberg;

    // Copies UTF-16 units up to the terminating zero into a wstring (wchar_t is 16 bits on
    // Windows), then converts to UTF-8 in two calls: one for the length, one to fill. A null
    // pointer or an empty text gives an empty string.
    std::string fromUtf16 (const char16* text)
    {
        std::wstring wide;

        for (; text != nullptr && *text != 0; ++text)
            wide.push_back ((wchar_t) *text);

        const auto length = WideCharToMultiByte (CP_UTF8, 0, wide.c_str(), (int) wide.size(), nullptr, 0, nullptr, nullptr);
        std::string result ((size_t) length, '\0');
        WideCharToMultiByte (CP_UTF8, 0, wide.c_str(), (int) wide.size(), result.data(), length, nullptr, nullptr);
        return result;
    }

    // The same two-call conversion, from UTF-8 to wide text.
    std::wstring toWide (const std::string& text)
    {
        const auto length = MultiByteToWideChar (CP_UTF8, 0, text.c_str(), (int) text.size(), nullptr, 0);
        std::wstring wide ((size_t) length, L'\0');
        MultiByteToWideChar (CP_UTF8, 0, text.c_str(), (int) text.size(), wide.data(), length);
        return wide;
    }

    // A host object that lives as long as the session: reference counts are
    // the plug-in's business, the lifetime is ours.
    template <typename Interface>
    class HostObject : public Interface
    {
    public:
        tresult PLUGIN_API queryInterface (const TUID iid, void** object) override
        {
            // Answers only for its own interface and FUnknown, without counting a reference.
            if (FUnknownPrivate::iidEqual (iid, Interface::iid) || FUnknownPrivate::iidEqual (iid, FUnknown::iid))
            {
                *object = this;
                return kResultOk;
            }

            *object = nullptr;
            return kNoInterface;
        }

        // Fixed counts: the plug-in's addRef and release never delete these objects, which are
        // members of Vst3Session and end with it.
        uint32 PLUGIN_API addRef() override { return 1; }
        uint32 PLUGIN_API release() override { return 1; }
    };

    // The host context that both the component and the controller get in initialize.
    class HostApplication final : public HostObject<Vst::IHostApplication>
    {
    public:
        tresult PLUGIN_API getName (Vst::String128 name) override
        {
            const std::u16string text = u"editor-host";
            // Copies the name and then its terminating zero into the 128-unit buffer.
            std::copy (text.begin(), text.end(), name);
            name[text.size()] = 0;
            return kResultOk;
        }

        // No host objects (messages, attribute lists): the component and the
        // controller are connected directly.
        tresult PLUGIN_API createInstance (TUID, TUID, void** object) override
        {
            *object = nullptr;
            return kNotImplemented;
        }
    };

    // An in-memory IBStream for getState and setState; read, write and seek share one position,
    // and writes grow bytes.
    class MemoryStream final : public IBStream
    {
    public:
        explicit MemoryStream (std::vector<uint8_t> initial = {}) : bytes (std::move (initial)) {}

        tresult PLUGIN_API queryInterface (const TUID iid, void** object) override
        {
            if (FUnknownPrivate::iidEqual (iid, IBStream::iid) || FUnknownPrivate::iidEqual (iid, FUnknown::iid))
            {
                // Unlike HostObject it counts references, though release at zero deletes nothing;
                // the streams here live on the stack.
                addRef();
                *object = this;
                return kResultOk;
            }

            *object = nullptr;
            return kNoInterface;
        }

        uint32 PLUGIN_API addRef() override { return ++references; }
        uint32 PLUGIN_API release() override { return --references; }

        tresult PLUGIN_API read (void* buffer, int32 count, int32* done) override
        {
            // Reads what is left, up to count: with 10 bytes, position 7 and count 5, n is 3. A
            // position past the end or a negative count reads 0 bytes and still returns kResultOk.
            const auto n = (size_t) std::clamp<int64> ((int64) bytes.size() - position, 0, std::max (count, 0));
            std::memcpy (buffer, bytes.data() + position, n);
            position += (int64) n;

            if (done != nullptr)
                *done = (int32) n;

            return kResultOk;
        }

        tresult PLUGIN_API write (void* buffer, int32 count, int32* done) override
        {
            if (count < 0)
                return kInvalidArgument;

            // Writing past the end grows the vector to position + count, zero-filling any gap:
            // with 4 bytes, position 2 and 5 bytes written, the size becomes 7.
            bytes.resize (std::max (bytes.size(), (size_t) position + (size_t) count));
            std::memcpy (bytes.data() + position, buffer, (size_t) count);
            position += count;

            if (done != nullptr)
                *done = count;

            return kResultOk;
        }

        tresult PLUGIN_API seek (int64 to, int32 mode, int64* result) override
        {
            // kIBSeekSet counts from 0, kIBSeekCur from the position, and any other mode from the
            // end. A position before 0 is refused; one past the end is taken, and reads there give
            // nothing.
            const int64 base = mode == kIBSeekSet ? 0 : mode == kIBSeekCur ? position : (int64) bytes.size();

            if (base + to < 0)
                return kInvalidArgument;

            position = base + to;

            if (result != nullptr)
                *result = position;

            return kResultOk;
        }

        tresult PLUGIN_API tell (int64* at) override
        {
            if (at == nullptr)
                return kInvalidArgument;

            *at = position;
            return kResultOk;
        }

        // Public so that saveState can return what the component wrote.
        std::vector<uint8_t> bytes;

    private:
        int64 position = 0;
        uint32 references = 1;
    };

    class Vst3Session final : public PluginSession
    {
    public:
        // mainThread is the thread that builds the session; checkThread compares each callback
        // against it.
        explicit Vst3Session (const std::string& path) : mainThread (std::this_thread::get_id())
        {
            // moduleFile turns a bundle folder into the path of its DLL.
            library = LoadLibraryW (toWide (moduleFile (path)).c_str());

            if (library == nullptr)
                throw std::runtime_error ("LoadLibrary failed with error " + std::to_string (GetLastError()));

            // The module's own entry and exit, as Windows hosts call them.
            using Entry = bool (PLUGIN_API*)();
            using Factory = IPluginFactory* (PLUGIN_API*)();

            // InitDll is optional: when it is absent it is skipped, and when it returns false the
            // session fails.
            if (auto initDll = reinterpret_cast<Entry> (reinterpret_cast<void*> (GetProcAddress (library, "InitDll"))); initDll != nullptr && ! initDll())
                throw std::runtime_error ("InitDll failed");

            const auto getFactory = reinterpret_cast<Factory> (reinterpret_cast<void*> (GetProcAddress (library, "GetPluginFactory")));

            // owned adopts the reference GetPluginFactory returns, so IPtr releases it once.
            if (getFactory == nullptr || (factory = owned (getFactory())) == nullptr)
                throw std::runtime_error ("no plug-in factory");

            create();
        }

        // Teardown runs in reverse of create: the editor, the connections, the component handler,
        // the controller and then the component. Every IPtr is cleared before ExitDll and
        // FreeLibrary, because releasing one runs code inside the module.
        ~Vst3Session() override
        {
            if (view != nullptr)
                destroyEditor();

            if (componentConnection != nullptr && controllerConnection != nullptr)
            {
                componentConnection->disconnect (controllerConnection);
                controllerConnection->disconnect (componentConnection);
            }

            componentConnection = nullptr;
            controllerConnection = nullptr;

            if (controller != nullptr)
            {
                controller->setComponentHandler (nullptr);
                controller->terminate();
            }

            if (component != nullptr)
                component->terminate();

            controller = nullptr;
            component = nullptr;
            factory = nullptr;

            using Exit = bool (PLUGIN_API*)();

            if (auto exitDll = reinterpret_cast<Exit> (reinterpret_cast<void*> (GetProcAddress (library, "ExitDll"))); exitDll != nullptr)
                exitDll();

            FreeLibrary (library);
        }

        bool createEditor (std::optional<double> hostScale, uint32_t& width, uint32_t& height) override
        {
            // No view from the controller, or a view without HWND support, answers false.
            view = owned (controller->createView (Vst::ViewType::kEditor));

            if (view == nullptr || view->isPlatformTypeSupported (kPlatformTypeHWND) != kResultTrue)
                return false;

            // The frame is set before attaching, so resizeView can reach the host from the start;
            // the host scale is only kept here, and attach gives it.
            view->setFrame (&frame);
            scaleOnAttach = hostScale;
            return size (width, height);
        }

        bool attach (void* parentWindow) override
        {
            if (view->attached (parentWindow, kPlatformTypeHWND) != kResultTrue)
                return false;

            // A host that knows its scale gives it right after attaching.
            return ! scaleOnAttach.has_value() || setScale (*scaleOnAttach);
        }

        bool size (uint32_t& width, uint32_t& height) override
        {
            ViewRect r;

            // Before createEditor or after destroyEditor view is null, and the size is refused.
            if (view == nullptr || view->getSize (&r) != kResultTrue)
                return false;

            width = (uint32_t) r.getWidth();
            height = (uint32_t) r.getHeight();
            return true;
        }

        bool setScale (double scale) override
        {
            // FUnknownPtr queries the view for the scale interface; a view without it refuses any
            // scale.
            FUnknownPtr<IPlugViewContentScaleSupport> scaling (view);
            return scaling != nullptr && scaling->setContentScaleFactor ((IPlugViewContentScaleSupport::ScaleFactor) scale) == kResultTrue;
        }

        bool adjustSize (uint32_t& width, uint32_t& height) override
        {
            ViewRect r (0, 0, (int32) width, (int32) height);

            // A view that cannot resize refuses every size; otherwise checkSizeConstraint may move
            // r to the nearest size it accepts, which is handed back.
            if (view->canResize() != kResultTrue || view->checkSizeConstraint (&r) != kResultTrue)
                return false;

            width = (uint32_t) r.getWidth();
            height = (uint32_t) r.getHeight();
            return true;
        }

        bool setSize (uint32_t width, uint32_t height) override
        {
            ViewRect r (0, 0, (int32) width, (int32) height);
            return view->onSize (&r) == kResultTrue;
        }

        // A VST3 view has no hide or show call, so Serve hides the host window instead.
        bool showEditor (bool) override { return false; }

        void destroyEditor() override
        {
            // removed comes before setFrame (nullptr), then the view's reference is dropped.
            view->removed();
            view->setFrame (nullptr);
            view = nullptr;
        }

        void pump (int milliseconds) override
        {
            // Waits for input at most 5 ms at a time and dispatches every queued message of this
            // thread; 0 ms still makes one pass with a 0 ms wait. The end is taken from the tick
            // counter, so the pump lasts the time asked for however many messages arrive.
            const auto end = GetTickCount64() + (ULONGLONG) std::max (milliseconds, 0);

            do
            {
                const auto now = GetTickCount64();
                MsgWaitForMultipleObjects (0, nullptr, FALSE, (DWORD) std::min<ULONGLONG> (end > now ? end - now : 0, 5), QS_ALLINPUT);

                for (MSG message; PeekMessageW (&message, nullptr, 0, 0, PM_REMOVE);)
                {
                    TranslateMessage (&message);
                    DispatchMessageW (&message);
                }
            } while (GetTickCount64() < end);
        }

        std::vector<ParamEvent> takeEvents() override
        {
            // Hands over the events the handler gathered and leaves it an empty list.
            return std::exchange (handler.events, {});
        }

        std::optional<std::string> describe (const std::string& name) override
        {
            const auto id = findParam (name);

            if (! id.has_value())
                return std::nullopt;

            // The host sees normalised values from 0 to 1; the text is what the controller gives
            // for that value, or empty when it gives none.
            const auto value = controller->getParamNormalized (*id);
            Vst::String128 text {};
            controller->getParamStringByValue (*id, value, text);
            std::ostringstream out;
            out << std::setprecision (9) << value << " text " << fromUtf16 (text);
            return out.str();
        }

        // The host's value of a parameter is its normalised one.
        bool setValue (const std::string& name, double value) override
        {
            const auto id = findParam (name);
            // Only kResultOk counts; the value goes to the controller alone, not to the component.
            return id.has_value() && controller->setParamNormalized (*id, value) == kResultOk;
        }

        bool setText (const std::string& name, const std::string& text) override
        {
            const auto value = parse (name, text);
            return value.has_value() && setValue (name, *value);
        }

        std::optional<double> parse (const std::string& name, const std::string& text) override
        {
            const auto id = findParam (name);
            const auto wide = toWide (text);
            // wchar_t and char16 are both 16 bits on Windows, so the units copy across one for
            // one.
            std::u16string typed (wide.begin(), wide.end());
            Vst::ParamValue value = 0.0;

            // Refused when the name is not found or the controller cannot read the text.
            if (! id.has_value() || controller->getParamValueByString (*id, reinterpret_cast<Vst::TChar*> (typed.data()), value) != kResultTrue)
                return std::nullopt;

            return value;
        }

        std::optional<std::vector<uint8_t>> saveState() override
        {
            MemoryStream stream;

            // The stream starts empty; the bytes the component writes are the state.
            if (component->getState (&stream) != kResultOk)
                return std::nullopt;

            return stream.bytes;
        }

        // As a host restores a project: the component's state, then the
        // same bytes to the controller, whose answer hosts do not weigh (the
        // framework's controller takes the values and answers "not
        // implemented").
        bool loadState (const std::vector<uint8_t>& bytes) override
        {
            MemoryStream stream (bytes);

            if (component->setState (&stream) != kResultOk)
                return false;

            // Rewound so the controller reads the same bytes from their start.
            stream.seek (0, IBStream::kIBSeekSet, nullptr);
            controller->setComponentState (&stream);
            return true;
        }

        std::vector<std::string> violations() override
        {
            return broken;
        }

    private:
        // A bundle is found by its folder, as hosts do; a DLL is taken as it is.
        static std::string moduleFile (const std::string& path)
        {
            // Only an existing folder is treated as a bundle; any other path goes to LoadLibraryW
            // as it is.
            const auto attributes = GetFileAttributesW (toWide (path).c_str());

            if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
                return path;

            // The folder's own name is repeated inside it: C:\p\Foo.vst3 gives
            // C:\p\Foo.vst3\Contents\x86_64-win\Foo.vst3.
            const auto name = path.substr (path.find_last_of ("\\/") + 1);
            return path + "\\Contents\\x86_64-win\\" + name;
        }

        void create()
        {
            PClassInfo info;
            TUID controllerId {};

            // Only the first class in the audio effect category is tried; if creating it fails the
            // loop still ends, and the check below throws.
            for (int32 i = 0, n = factory->countClasses(); i < n; ++i)
            {
                if (factory->getClassInfo (i, &info) != kResultOk || std::strcmp (info.category, kVstAudioEffectClass) != 0)
                    continue;

                Vst::IComponent* created = nullptr;

                if (factory->createInstance (info.cid, Vst::IComponent::iid, reinterpret_cast<void**> (&created)) == kResultOk)
                    component = owned (created);

                break;
            }

            // The component is initialised with the host context before it names its controller
            // class.
            if (component == nullptr || component->initialize (&application) != kResultOk
                || component->getControllerClassId (controllerId) != kResultOk)
                throw std::runtime_error ("no audio component");

            Vst::IEditController* created = nullptr;

            if (factory->createInstance (controllerId, Vst::IEditController::iid, reinterpret_cast<void**> (&created)) != kResultOk
                || (controller = owned (created)) == nullptr || controller->initialize (&application) != kResultOk)
                throw std::runtime_error ("no edit controller");

            // FUnknownPtr queries each one for IConnectionPoint; the two are connected both ways
            // only when both have it, and otherwise they run unconnected.
            componentConnection = FUnknownPtr<Vst::IConnectionPoint> (component);
            controllerConnection = FUnknownPtr<Vst::IConnectionPoint> (controller);

            if (componentConnection != nullptr && controllerConnection != nullptr)
            {
                componentConnection->connect (controllerConnection);
                controllerConnection->connect (componentConnection);
            }

            // The handler reports through session, so it gets it before the controller can call
            // it.
            handler.session = this;
            controller->setComponentHandler (&handler);

            // The controller starts from the component's state.
            MemoryStream stream;

            // The controller is brought to the component's current state; when getState fails,
            // this step is skipped.
            if (component->getState (&stream) == kResultOk)
            {
                stream.seek (0, IBStream::kIBSeekSet, nullptr);
                controller->setComponentState (&stream);
            }

            // frame.session is in place before createEditor can hand the frame to a view.
            frame.session = this;
        }

        // A linear search over the controller's parameters, comparing each title converted to
        // UTF-8; the first match wins, and a name that matches none gives nullopt.
        std::optional<Vst::ParamID> findParam (const std::string& name) const
        {
            for (int32 i = 0, n = controller->getParameterCount(); i < n; ++i)
            {
                Vst::ParameterInfo info {};

                if (controller->getParameterInfo (i, info) == kResultOk && fromUtf16 (info.title) == name)
                    return info.id;
            }

            return std::nullopt;
        }

        void violation (const std::string& what)
        {
            broken.push_back (what);
        }

        void checkThread (const char* call)
        {
            // The check records the call's name whenever it runs on another thread than the one
            // that built the session.
            if (std::this_thread::get_id() != mainThread)
                violation (std::string (call) + " off the main thread");
        }

        // Edits from the editor: each one a gesture, on the main thread.
        class ComponentHandler final : public HostObject<Vst::IComponentHandler>
        {
        public:
            tresult PLUGIN_API beginEdit (Vst::ParamID id) override
            {
                session->checkThread ("beginEdit");

                // A second beginEdit for a parameter still in a gesture is a violation, but its
                // event is recorded all the same.
                if (! open.insert (id).second)
                    session->violation ("beginEdit of a parameter whose edit is open");

                events.push_back ({ ParamEvent::Kind::begin, id, 0.0 });
                return kResultOk;
            }

            tresult PLUGIN_API performEdit (Vst::ParamID id, Vst::ParamValue value) override
            {
                session->checkThread ("performEdit");

                // A performEdit with no open gesture is still recorded, with a violation.
                if (open.count (id) == 0)
                    session->violation ("performEdit outside beginEdit and endEdit");

                events.push_back ({ ParamEvent::Kind::value, id, value });
                return kResultOk;
            }

            tresult PLUGIN_API endEdit (Vst::ParamID id) override
            {
                session->checkThread ("endEdit");

                // erase returns 0 when no gesture was open for the parameter.
                if (open.erase (id) == 0)
                    session->violation ("endEdit without beginEdit");

                events.push_back ({ ParamEvent::Kind::end, id, 0.0 });
                return kResultOk;
            }

            tresult PLUGIN_API restartComponent (int32) override
            {
                // Only the thread is checked; the flags are not acted on.
                session->checkThread ("restartComponent");
                return kResultOk;
            }

            Vst3Session* session = nullptr;
            std::vector<ParamEvent> events;
            // Parameters whose gesture has begun and not yet ended.
            std::set<Vst::ParamID> open;
        };

        // The view asks for a size: the host's window takes it, then the view.
        class PlugFrame final : public HostObject<IPlugFrame>
        {
        public:
            tresult PLUGIN_API resizeView (IPlugView* asking, ViewRect* newSize) override
            {
                session->checkThread ("resizeView");

                // The request must come from the current view and have a positive size; otherwise
                // nothing is resized.
                if (asking != session->view || newSize == nullptr || newSize->getWidth() <= 0 || newSize->getHeight() <= 0)
                {
                    session->violation ("resizeView without its view or a size");
                    return kInvalidArgument;
                }

                // The host window takes the size first, and the view is told through onSize after
                // it.
                if (session->onResizeRequest)
                    session->onResizeRequest ((uint32_t) newSize->getWidth(), (uint32_t) newSize->getHeight());

                // The new size confirmed, as the format's workflow asks, but not again
                // from within the confirmation itself.
                if (! confirming)
                {
                    // While onSize runs, a resizeView the view makes from inside it still resizes
                    // the window but does not call onSize again.
                    confirming = true;
                    asking->onSize (newSize);
                    confirming = false;
                }

                return kResultTrue;
            }

            Vst3Session* session = nullptr;
            bool confirming = false;
        };

        const std::thread::id mainThread;
        // Freed last, in the destructor, after every interface from the module is released.
        HMODULE library = nullptr;
        // application, handler and frame have fixed reference counts, so the plug-in's pointers to
        // them stay valid as long as the session lives.
        HostApplication application;
        ComponentHandler handler;
        PlugFrame frame;
        IPtr<IPluginFactory> factory;
        IPtr<Vst::IComponent> component;
        IPtr<Vst::IEditController> controller;
        IPtr<Vst::IConnectionPoint> componentConnection, controllerConnection;
        IPtr<IPlugView> view;
        // The scale given to createEditor, kept until attach applies it.
        std::optional<double> scaleOnAttach;
        // Rule breaks found by the handler and the frame, which violations() returns.
        std::vector<std::string> broken;
    };
} // namespace

// The constructor throws std::runtime_error when the module cannot be loaded or yields no
// component or controller.
std::unique_ptr<PluginSession> makeVst3Session (const std::string& path)
{
    return std::make_unique<Vst3Session> (path);
}
} // namespace editorhost
