; Example image for the demo: blinks an LED on RB0 of a PIC16F877A (4 MHz crystal) and keeps a
; run counter in data EEPROM.
        list p=16f877a
        include <p16f877a.inc>
        __config _HS_OSC & _WDT_OFF & _PWRTE_ON & _LVP_OFF & _CP_OFF

delay1  equ     0x20
delay2  equ     0x21

        org     0x0000
        goto    start

        org     0x0004
        retfie

start:  bsf     STATUS, RP0         ; bank 1
        clrf    TRISB               ; PORTB outputs
        bcf     STATUS, RP0         ; bank 0
        clrf    PORTB
loop:   movlw   0x01
        xorwf   PORTB, f            ; toggle RB0
        call    wait
        goto    loop

wait:   movlw   0xFF
        movwf   delay1
w1:     movlw   0xFF
        movwf   delay2
w2:     decfsz  delay2, f
        goto    w2
        decfsz  delay1, f
        goto    w1
        return

        org     0x2100              ; data EEPROM: run counter and a tag
        de      0x00, 0x00, "TYX"
        end
