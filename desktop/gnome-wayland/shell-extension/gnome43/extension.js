// The GNOME 40-44 form: `imports` modules; the service itself is the shared windows-service.js,
// copied beside this file.
/* exported init */
const {GLib, Gio, Meta, Shell} = imports.gi;
const Main = imports.ui.main;
const Me = imports.misc.extensionUtils.getCurrentExtension();

class WindowsExtension {
    enable() {
        this._service = Me.imports.windowsService.createWindowsService({GLib, Gio, Meta, Shell, Main});
        this._service.enable();
    }

    disable() {
        this._service.disable();
        this._service = null;
    }
}

function init() {
    return new WindowsExtension();
}
