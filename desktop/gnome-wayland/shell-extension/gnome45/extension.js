// The GNOME 45 and later form: ES modules; the service itself is the shared windows-service.js,
// copied beside this file with an export line appended.
import GLib from 'gi://GLib';
import Gio from 'gi://Gio';
import Meta from 'gi://Meta';
import Shell from 'gi://Shell';
import * as Main from 'resource:///org/gnome/shell/ui/main.js';
import {Extension} from 'resource:///org/gnome/shell/extensions/extension.js';

import {createWindowsService} from './windowsService.js';

export default class WindowsExtension extends Extension {
    enable() {
        this._service = createWindowsService({GLib, Gio, Meta, Shell, Main});
        this._service.enable();
    }

    disable() {
        this._service.disable();
        this._service = null;
    }
}
