// The Standalone app: JUCE's own plug-in window and audio settings, with a notice across the top
// of the face while no audio device is open, so that a silent face never leaves the user guessing.
// Message thread only.

#include <juce_core/system/juce_TargetPlatform.h>
#include <juce_audio_plugin_client/utility/juce_CheckSettingMacros.h>
#include <juce_audio_plugin_client/utility/juce_IncludeSystemHeaders.h>
#include <juce_audio_plugin_client/utility/juce_IncludeModuleHeaders.h>

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

// JUCE's plug-in client headers define Component as a macro for juce::Component, so this file
// names it without the namespace.

namespace
{

/** A bar over the top of the window's content that says so while the device manager has no
    open device; hidden otherwise. */
class NoDeviceNotice final : public Component,
                             private juce::ChangeListener,
                             private juce::ComponentListener
{
public:
    // In pixels; update() gives the bar this height whatever the window's size.
    static constexpr int height = 30;

    // The window must outlive the notice, which keeps a reference to it and unregisters from it in
    // the destructor.
    explicit NoDeviceNotice (juce::StandaloneFilterWindow& windowToWatch) : window (windowToWatch)
    {
        message.setText ("No audio device could be opened. Choose one under Options > Audio/MIDI Settings.",
                         juce::dontSendNotification);
        message.setJustificationType (juce::Justification::centred);
        message.setColour (juce::Label::textColourId, juce::Colours::black);
        addAndMakeVisible (message);

        window.getDeviceManager().addChangeListener (this);
        window.addComponentListener (this);
        // Makes the bar a direct child of the window, next to the content component, not inside
        // it. It is added hidden, and update() decides whether it shows.
        window.Component::addChildComponent (this);
        update();
    }

    ~NoDeviceNotice() override
    {
        window.removeComponentListener (this);
        window.getDeviceManager().removeChangeListener (this);
    }

    void paint (juce::Graphics& g) override { g.fillAll (juce::Colour (0xffffc857)); }
    void resized() override { message.setBounds (getLocalBounds().reduced (8, 0)); }

private:
    // Recomputes everything from the window's current state, so the callbacks can all call it in
    // any order. The content's bounds are in the window's coordinates, the same ones the bar uses
    // as its sibling.
    void update()
    {
        if (auto* content = window.getContentComponent())
            setBounds (content->getBounds().withHeight (height));

        setVisible (window.getDeviceManager().getCurrentAudioDevice() == nullptr);
        // Content added after the bar would otherwise cover it. False leaves the keyboard focus
        // where it is.
        toFront (false);
    }

    void changeListenerCallback (juce::ChangeBroadcaster*) override { update(); }
    void componentMovedOrResized (Component&, bool, bool) override { update(); }
    // Catches a content component being replaced, which changes the window's children without
    // having to change its size.
    void componentChildrenChanged (Component&) override { update(); }

    juce::StandaloneFilterWindow& window;
    juce::Label message;
};

class LumoStandaloneApp final : public juce::JUCEApplication
{
public:
    // The storage options have to be set before initialise() asks for the user settings, which are
    // opened with them.
    LumoStandaloneApp()
    {
        juce::PropertiesFile::Options options;
        options.applicationName = getApplicationName();
        options.filenameSuffix = ".settings";
        options.folderName = "~/.config";
        appProperties.setStorageParameters (options);
    }

    // The name is a raw UTF-8 literal; the wrapper makes JUCE decode it as such instead of as
    // plain ASCII.
    const juce::String getApplicationName() override { return juce::CharPointer_UTF8 (JucePlugin_Name); }
    const juce::String getApplicationVersion() override { return JucePlugin_VersionString; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void anotherInstanceStarted (const juce::String&) override {}

    void initialise (const juce::String&) override
    {
        // The last argument tells the window not to take ownership of the settings, which stay
        // with appProperties.
        mainWindow = std::make_unique<juce::StandaloneFilterWindow> (
            getApplicationName(),
            juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
            appProperties.getUserSettings(), false);
        notice = std::make_unique<NoDeviceNotice> (*mainWindow);
        mainWindow->setVisible (true);
    }

    void shutdown() override
    {
        // The notice goes first because its destructor still uses the window. Saving comes last,
        // so that settings the window writes while closing are included.
        notice = nullptr;
        mainWindow = nullptr;
        appProperties.saveIfNeeded();
    }

    void systemRequestedQuit() override
    {
        if (mainWindow != nullptr)
            mainWindow->pluginHolder->savePluginState();

        // Cancelled dialogs need the message loop to run before they are gone. While there were
        // any, quitting is put off by 100 ms and this method runs again, until none is found.
        if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
        {
            // Captures nothing and looks the app up when the timer fires, since it may no longer
            // exist by then.
            juce::Timer::callAfterDelay (100, [] {
                if (auto* app = juce::JUCEApplicationBase::getInstance())
                    app->systemRequestedQuit();
            });
        }
        else
        {
            quit();
        }
    }

private:
    // Members are destroyed from the bottom up, which gives the same order as shutdown(): notice,
    // window, settings.
    juce::ApplicationProperties appProperties;
    std::unique_ptr<juce::StandaloneFilterWindow> mainWindow;
    std::unique_ptr<NoDeviceNotice> notice;
};

} // namespace

juce::JUCEApplicationBase* juce_CreateApplication();
// JUCE's start-up code calls this by name and owns the returned object, so it has to sit outside
// the unnamed namespace.
juce::JUCEApplicationBase* juce_CreateApplication() { return new LumoStandaloneApp(); }
